/*
 * Serves one accepted TCP connection: Fill and Write wait through WaitFor, then call recv or send
 * and map the outcome onto Io codes. The channel owns the descriptor and closes it when destroyed.
 * Shut only shuts the connection down and sets shut_, after which every Fill or Write reports
 * kClosed.
 */
#include "tcp_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "waiting.h"

namespace kv::sim {
namespace {

// No watch descriptor is passed here, so kWatch cannot arrive; it shares kError's mapping to
// kFailed.
Io FromWake(Wake w) {
    switch (w) {
        case Wake::kReady:
            return Io::kOk;
        case Wake::kTimeout:
            return Io::kTimeout;
        case Wake::kStop:
            return Io::kStopped;
        case Wake::kWatch:
        case Wake::kError:
            break;
    }
    return Io::kFailed;
}

}  // namespace

TcpChannel::TcpChannel(int fd, WireLog& log) : Channel("tcp", log), fd_(fd) {}

TcpChannel::~TcpChannel() {
    close(fd_);
}

void TcpChannel::Shut() {
    shutdown(fd_, SHUT_RDWR);
    shut_ = true;
}

Io TcpChannel::Fill(uint8_t* buffer, size_t max, size_t& got, const TimeLimit& limit) {
    got = 0;
    for (;;) {
        if (shut_) return Io::kClosed;
        const Io r = FromWake(WaitFor(fd_, POLLIN, limit));
        if (r != Io::kOk) return r;
        const ssize_t n = recv(fd_, buffer, max, 0);
        if (n > 0) {
            got = static_cast<size_t>(n);
            return Io::kOk;
        }
        // recv returning 0 is an orderly close by the host; a reset is also treated as the host
        // leaving.
        if (n == 0) return Io::kClosed;
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno == ECONNRESET ? Io::kClosed : Io::kFailed;
    }
}

Io TcpChannel::Write(const uint8_t* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        if (shut_) return Io::kClosed;
        const Io r = FromWake(WaitFor(fd_, POLLOUT, TimeLimit(kWriteStallMs)));
        if (r != Io::kOk) return r;
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; send may take only part, so the
        // loop resumes at done.
        const ssize_t n = send(fd_, data + done, count - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return (errno == EPIPE || errno == ECONNRESET) ? Io::kClosed : Io::kFailed;
        }
        done += static_cast<size_t>(n);
    }
    return Io::kOk;
}

}  // namespace kv::sim
