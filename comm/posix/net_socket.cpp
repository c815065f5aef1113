/*
 * Wraps POSIX IPv4 sockets behind NativeHandle and reports failures through errno. A TCP
 * connection is made in two steps: TcpStartConnect starts a non-blocking connect, and once the
 * socket turns writable TcpConnectResult reads the outcome. NetSend, NetReceive and UdpReceiveFrom
 * retry calls cut short by a signal and return kNetWouldBlock when the socket has no room or no
 * data. UDP sockets are bound to a system-chosen port and exchange single datagrams with one peer
 * address at a time.
 */
#include "net_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "os.h"
#include "stop_aware_wait.h"

namespace kv {
namespace {

int Fd(NativeHandle socket) {
    return static_cast<int>(socket);
}

bool SetIntOption(int fd, int level, int option, int value) {
    return setsockopt(fd, level, option, &value, sizeof value) == 0;
}

// A socket of `type` bound to any local address and a port the system
// chooses, non-blocking; -1 on failure.
int BoundSocket(int type) {
    // Non-blocking, so connect returns EINPROGRESS and send or recv return EAGAIN instead of
    // waiting.
    const int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // close() may overwrite errno; keeping it lets the caller see why bind failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int WouldBlockOrFailure() {
    // Keeps a full or empty queue apart from a real failure, which is -1.
    return errno == EAGAIN || errno == EWOULDBLOCK ? kNetWouldBlock : -1;
}

}  // namespace

// Nothing to set up here; always succeeds.
bool NetStart() {
    return true;
}

bool ResolveHostIPv4(const std::wstring& host, uint32_t& addressNetworkOrder) {
    const std::string name = ToNarrow(host);
    in_addr address{};
    if (inet_pton(AF_INET, name.c_str(), &address) == 1) {
        addressNetworkOrder = address.s_addr;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // getaddrinfo reports errors in its return value, not errno, so every lookup failure becomes
    // EHOSTUNREACH.
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 ||
        found == nullptr) {
        errno = EHOSTUNREACH;
        return false;
    }
    // Only the first result is used; the AF_INET hint makes ai_addr a sockaddr_in.
    addressNetworkOrder = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

NativeHandle TcpStartConnect(uint32_t addressNetworkOrder, uint16_t port) {
    const int fd = BoundSocket(SOCK_STREAM);
    if (fd < 0) return kNoHandle;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = addressNetworkOrder;
    // EINPROGRESS is the normal start of a non-blocking connect, and after EINTR the connect goes
    // on by itself; either way TcpConnectResult gives the result later.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return kNoHandle;
    }
    return fd;
}

bool TcpConnectResult(NativeHandle socket) {
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the outcome of the pending connect; a non-zero value is handed on in errno.
    if (getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    if (error == 0) return true;
    errno = error;
    return false;
}

bool TcpTune(NativeHandle socket) {
    // TCP_NODELAY sends small writes at once; TCP_QUICKACK does not stay set, so TcpRenewQuickAck
    // sets it again.
    return SetIntOption(Fd(socket), IPPROTO_TCP, TCP_NODELAY, 1) &&
           SetIntOption(Fd(socket), IPPROTO_TCP, TCP_QUICKACK, 1);
}

void TcpRenewQuickAck(NativeHandle socket) {
    SetIntOption(Fd(socket), IPPROTO_TCP, TCP_QUICKACK, 1);
}

IoWait NetWait(NativeHandle socket, NetEvent event, int waitMs, bool observeStop) {
    const short events = event == NetEvent::Readable ? POLLIN : POLLOUT;
    switch (WaitFor(Fd(socket), events, waitMs, observeStop)) {
        case WaitResult::Ready:
            return IoWait::Ready;
        case WaitResult::TimedOut:
        // An interrupted wait counts as a time-out, so the caller just waits again.
        case WaitResult::Interrupted:
            return IoWait::NotYet;
        case WaitResult::Stopped:
            return IoWait::Stopped;
        case WaitResult::Failed:
            break;
    }
    return IoWait::Failed;
}

int NetSend(NativeHandle socket, const void* data, int count) {
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE; the count sent may be
        // partial.
        const ssize_t n = ::send(Fd(socket), data, static_cast<size_t>(count), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return WouldBlockOrFailure();
    }
}

int NetReceive(NativeHandle socket, void* buffer, int size, int flags) {
    for (;;) {
        const ssize_t n = ::recv(Fd(socket), buffer, static_cast<size_t>(size), flags);
        // 0 means the peer closed the connection.
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return WouldBlockOrFailure();
    }
}

NativeHandle UdpOpen() {
    const int fd = BoundSocket(SOCK_DGRAM);
    return fd < 0 ? kNoHandle : fd;
}

int UdpSendTo(NativeHandle socket, uint32_t addressNetworkOrder, uint16_t port, const void* data,
              int count) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = addressNetworkOrder;
    const ssize_t n =
        ::sendto(Fd(socket), data, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    return n < 0 ? -1 : static_cast<int>(n);
}

int UdpReceiveFrom(NativeHandle socket, void* buffer, int capacity, uint32_t& fromAddress) {
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC reports a datagram's full length even when it is longer
        // than the buffer.
        const ssize_t n = ::recvfrom(Fd(socket), buffer, static_cast<size_t>(capacity), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n >= 0) {
            // With MSG_TRUNC the length returned can exceed capacity, meaning the datagram was
            // cut; a non-IPv4 sender gives address 0.
            fromAddress = from.sin_family == AF_INET ? from.sin_addr.s_addr : 0;
            return static_cast<int>(n);
        }
        if (errno != EINTR) return WouldBlockOrFailure();
    }
}

void NetClose(NativeHandle socket) {
    if (socket != kNoHandle) ::close(Fd(socket));
}

}  // namespace kv
