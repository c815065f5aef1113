/*
 * Plays the device's side of a LAN link for host tests. A TCP listener and a UDP socket are bound
 * to the same port number on the given address, and helpers exchange bytes and datagrams. Send,
 * Read and SeesClose all use the connection taken by Accept, so Accept must succeed first.
 * SendDatagram replies to the address of the last datagram ReceiveDatagram got, so it needs a
 * successful receive before it. BoundUdpSocket and SendDatagramTo serve tests that speak UDP
 * without a LanPeer.
 */
#include "lan_peer.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace kv::test {
namespace {

sockaddr_in Address(const char* dotted, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // The address must be dotted IPv4; anything else throws.
    if (inet_pton(AF_INET, dotted, &a.sin_addr) != 1) throw std::runtime_error("bad address");
    return a;
}

bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd pfd{fd, events, 0};
    for (;;) {
        const int r = poll(&pfd, 1, timeoutMs);
        // Retries after a signal; any other poll error counts as not ready, like a time-out.
        if (r >= 0) return r > 0;
        if (errno != EINTR) return false;
    }
}

}  // namespace

LanPeer::LanPeer(const char* address) {
    // The system picks the TCP port; the UDP socket takes the same number.
    for (int attempt = 0; attempt < 20 && udp_ < 0; ++attempt) {
        if (listener_ >= 0) close(listener_);
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Address(address, 0);
        socklen_t length = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            throw std::runtime_error("cannot listen");
        }
        // `a` now holds the port the system picked, so the UDP bind below asks for the same
        // number.
        port_ = ntohs(a.sin_port);
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            udp_ = udp;
        } else {
            close(udp);
        }
    }
    if (udp_ < 0) throw std::runtime_error("cannot bind the datagram socket");
}

LanPeer::~LanPeer() {
    CloseConnection();
    close(listener_);
    close(udp_);
}

// Always names loopback, whatever address the peer was bound to.
std::wstring LanPeer::PortString() const {
    return L"127.0.0.1:" + std::to_wstring(port_);
}

bool LanPeer::Accept(int timeoutMs) {
    if (!WaitFor(listener_, POLLIN, timeoutMs)) return false;
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) return false;
    // Each Send goes out as its own segment.
    const int one = 1;
    // Turns off Nagle's delay so small replies are not held back waiting for more data.
    setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

void LanPeer::Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(connection_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("peer send failed");
        }
        done += static_cast<size_t>(n);
    }
}

std::string LanPeer::Read(size_t count, int timeoutMs) {
    std::string out;
    char chunk[4096];
    // May return fewer than `count` bytes: it stops on a time-out between chunks, at end of file
    // or on an error. Each wait gets the full timeoutMs again.
    while (out.size() < count && WaitFor(connection_, POLLIN, timeoutMs)) {
        const size_t want = std::min(sizeof chunk, count - out.size());
        const ssize_t n = recv(connection_, chunk, want, 0);
        if (n <= 0) break;
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

bool LanPeer::SeesClose(int timeoutMs) {
    char byte = 0;
    // True only for an orderly close, where recv returns 0; if data is pending, one byte of it is
    // used up and the result is false.
    return WaitFor(connection_, POLLIN, timeoutMs) && recv(connection_, &byte, 1, 0) == 0;
}

void LanPeer::CloseConnection() {
    if (connection_ >= 0) close(connection_);
    connection_ = -1;
}

std::string LanPeer::ReceiveDatagram(bool& ok, int timeoutMs) {
    ok = false;
    if (!WaitFor(udp_, POLLIN, timeoutMs)) return {};
    char datagram[65536];
    // host_ receives the sender's address, which SendDatagram then replies to.
    socklen_t length = sizeof host_;
    const ssize_t n =
        recvfrom(udp_, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&host_), &length);
    // A zero-length datagram still counts as received: ok is true and the result is empty.
    if (n < 0) return {};
    ok = true;
    return std::string(datagram, static_cast<size_t>(n));
}

void LanPeer::SendDatagram(const std::string& bytes) {
    SendDatagramTo(udp_, bytes, host_);
}

int BoundUdpSocket(const char* address) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Address(address, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        throw std::runtime_error("cannot bind a datagram socket");
    }
    return fd;
}

void SendDatagramTo(int fd, const std::string& bytes, const sockaddr_in& to) {
    if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("datagram send failed");
    }
}

}  // namespace kv::test
