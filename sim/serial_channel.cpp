/*
 * Reads and writes the pty master for one host session at a time, pacing both directions to the
 * configured line rate. Every wait goes through Wait, which re-reads the HostWatch. Once the
 * session's host has left, Wait reports kClosed, so a departure ends reads and writes even in the
 * middle of a transfer.
 */
#include "serial_channel.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "waiting.h"

namespace kv::sim {

SerialChannel::SerialChannel(int masterFd, HostWatch& watch, uint32_t lineRateBaud, WireLog& log)
    : Channel("serial", log),
      master_(masterFd),
      watch_(watch),
      sendPacer_(lineRateBaud),
      acceptPacer_(lineRateBaud) {}

Io SerialChannel::Wait(short events, const TimeLimit& limit) {
    for (;;) {
        watch_.Update();
        if (HostLeft()) return Io::kClosed;
        // The watch descriptor only signals that something changed; kWatch loops back so that
        // Update and HostLeft decide whether this host left.
        switch (WaitFor(master_, events, limit, watch_.fd(), POLLIN)) {
            case Wake::kReady:
                return Io::kOk;
            case Wake::kTimeout:
                return Io::kTimeout;
            case Wake::kStop:
                return Io::kStopped;
            case Wake::kWatch:
                continue;
            case Wake::kError:
                return Io::kFailed;
        }
    }
}

Io SerialChannel::Fill(uint8_t* buffer, size_t max, size_t& got, const TimeLimit& limit) {
    got = 0;
    // The read is capped at the accept pacer's chunk size, so each Pace call accounts for at most
    // one chunk.
    max = std::min(max, acceptPacer_.ChunkBytes());
    for (;;) {
        const Io r = Wait(POLLIN, limit);
        if (r != Io::kOk) return r;
        const ssize_t n = read(master_, buffer, max);
        if (n > 0) {
            got = static_cast<size_t>(n);
            // A real line could not have delivered them faster.
            return acceptPacer_.Pace(got) ? Io::kOk : Io::kStopped;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // EIO: no slave open at all, which our own slave descriptor prevents.
        return Io::kFailed;
    }
}

Io SerialChannel::Write(const uint8_t* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        const size_t piece = std::min(count - done, sendPacer_.ChunkBytes());
        // Each chunk gets a fresh 10 s limit, so a host that stops reading yields kTimeout rather
        // than a hang.
        const Io r = Wait(POLLOUT, TimeLimit(kWriteStallMs));
        if (r != Io::kOk) return r;
        const ssize_t n = write(master_, data + done, piece);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Io::kFailed;
        }
        // write may accept fewer bytes than piece; done advances by what went out, and the loop
        // sends the rest.
        done += static_cast<size_t>(n);
        if (!sendPacer_.Pace(static_cast<size_t>(n))) return Io::kStopped;
    }
    return Io::kOk;
}

}  // namespace kv::sim
