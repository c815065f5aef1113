/*
 * Carries YMODEM over one UDP socket. Fill returns the payload of each accepted datagram, and
 * Write sends one datagram to the latest sender. BeginTransfer clears queued datagrams, the peer
 * and the counts. StartCounting then turns on the two drop faults, which count datagrams from 1 in
 * each direction. Write fails until a datagram has arrived, because Fill is where the peer address
 * is learned.
 */
#include "udp_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "waiting.h"

namespace kv::sim {

UdpChannel::UdpChannel(int fd, const Faults& faults, WireLog& log)
    : Channel("udp", log), fd_(fd), faults_(faults) {}

UdpChannel::~UdpChannel() {
    close(fd_);
}

void UdpChannel::BeginTransfer() {
    uint8_t scratch[2048];
    // Drains every queued datagram without waiting; the loop ends once recv reports EAGAIN.
    while (recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT) >= 0) {
    }
    DropBuffered();
    havePeer_ = false;
    counting_ = false;
    received_ = 0;
    sent_ = 0;
}

void UdpChannel::StartCounting() {
    counting_ = true;
    received_ = 0;
    sent_ = 0;
}

Io UdpChannel::Fill(uint8_t* buffer, size_t max, size_t& got, const TimeLimit& limit) {
    got = 0;
    for (;;) {
        // POLLRDHUP on the TCP descriptor fires when the host shuts its side, ending the wait as
        // kClosed.
        switch (WaitFor(fd_, POLLIN, limit, tcpFd_, POLLRDHUP)) {
            case Wake::kReady:
                break;
            case Wake::kTimeout:
                return Io::kTimeout;
            case Wake::kStop:
                return Io::kStopped;
            case Wake::kWatch:
                return Io::kClosed;  // the host closed its connection
            case Wake::kError:
                return Io::kFailed;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(fd_, buffer, max, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            // On UDP, ECONNREFUSED reports an earlier send that was refused, not this receive, so
            // the wait resumes.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED) continue;
            return Io::kFailed;
        }
        peer_ = from;
        havePeer_ = true;
        // Example: with --drop-host-datagram 3, the third counted datagram still updates the peer,
        // but its bytes are discarded and Fill waits for the next one.
        if (counting_ && ++received_ == faults_.dropHostDatagram) {
            log().Note("dropped host datagram " + std::to_string(received_));
            continue;
        }
        got = static_cast<size_t>(n);
        return Io::kOk;
    }
}

Io UdpChannel::Write(const uint8_t* data, size_t count) {
    if (!havePeer_) return Io::kFailed;
    // A dropped datagram is reported as sent, so the caller carries on as if the network had lost
    // it.
    if (counting_ && ++sent_ == faults_.dropSentDatagram) {
        log().Note("dropped sent datagram " + std::to_string(sent_));
        return Io::kOk;
    }
    for (;;) {
        const ssize_t n =
            sendto(fd_, data, count, 0, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
        if (n == static_cast<ssize_t>(count)) return Io::kOk;
        if (n < 0 && errno == EINTR) continue;
        return Io::kFailed;
    }
}

}  // namespace kv::sim
