#include "lan_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "deadline.h"
#include "lan_com.h"
#include "stop_aware_wait.h"

namespace kv {
namespace {

// Largest datagram taken from the socket, in bytes.
constexpr size_t kDatagramAreaSize = 2000;

}  // namespace

CLanUdp::~CLanUdp() {
    Close();
}

bool CLanUdp::Open(const std::wstring& host, uint16_t port) {
    if (fd_ >= 0) return false;
    uint32_t address = 0;
    if (!ResolveHostIPv4(host, address)) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    peerHost = host;
    peerPort = port;
    peerAddress_ = address;
    return true;
}

int CLanUdp::SendTo(const void* data, int count) {
    if (fd_ < 0 || count < 0) return -1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(peerPort);
    peer.sin_addr.s_addr = peerAddress_;
    // One datagram, no waiting: a full send queue is a failure like any other.
    const ssize_t n = ::sendto(fd_, data, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    TraceWire(trace, "udp", WireDirection::Out, data, n);
    return n < 0 ? -1 : static_cast<int>(n);
}

int CLanUdp::ReceiveWithTimeout(void* buffer, int count, int /*flags*/, uint32_t timeoutMs) {
    if (count < 0) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    const auto wanted = static_cast<size_t>(count);
    if (ring.Take(out, wanted) == wanted) return count;
    if (fd_ < 0) return -1;
    const Deadline deadline(timeoutMs);
    uint8_t datagram[kDatagramAreaSize];
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC reports a datagram's full length even when it is longer
        // than the area.
        const ssize_t n = ::recvfrom(fd_, datagram, sizeof datagram, MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n >= 0) {
            // Only the device may feed the ring; any other sender is ignored
            // and the wait goes on. The device may send from any port.
            if (from.sin_family != AF_INET || from.sin_addr.s_addr != peerAddress_) {
                if (deadline.Passed()) return -2;
                continue;
            }
            if (static_cast<size_t>(n) > sizeof datagram) return -1;
            TraceWire(trace, "udp", WireDirection::In, datagram, n);
            if (!ring.Put(datagram, static_cast<size_t>(n))) return -1;
            return ring.Take(out, wanted) == wanted ? count : 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (deadline.Passed()) return -2;
        const int remainingMs = deadline.RemainingPollMs();
        const int waitMs = remainingMs < 0
                               ? static_cast<int>(kSocketPollIntervalMs)
                               : std::min(remainingMs, static_cast<int>(kSocketPollIntervalMs));
        switch (WaitFor(fd_, POLLIN, waitMs)) {
            case WaitResult::Stopped:
                return -2;  // as a time-out: the caller gives up
            case WaitResult::Failed:
                return -1;
            default:
                break;
        }
    }
}

void CLanUdp::Close() {
    // The ring is kept: bytes not yet taken are handed out first later on.
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

CLanUdpRx::~CLanUdpRx() {
    if (fd_ >= 0) ::close(fd_);
}

int CLanUdpRx::Receive(void* buffer, int count) {
    if (fd_ < 0 || count < 0) return -1;
    const ssize_t n = ::recv(fd_, buffer, static_cast<size_t>(count), MSG_DONTWAIT);
    return n < 0 ? -1 : static_cast<int>(n);
}

}  // namespace kv
