/*
 * Sets up the LAN transport. Open parses "IPV4:PORT", then BindPair makes a listening TCP socket
 * and binds a UDP socket to the same address and port; the UDP socket then lives in udp_ for the
 * whole run. Accept waits on the listener and wraps each accepted connection in a TcpChannel that
 * shares the same WireLog. The address is kept in network byte order in ip_, and the port in host
 * order in port_.
 */
#include "lan_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "waiting.h"

namespace kv::sim {
namespace {

constexpr int kListenBacklog = 8;
constexpr int kFreePortTries = 20;

bool SplitAddress(const std::string& text, uint32_t& ip, uint16_t& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    in_addr addr{};
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &addr) != 1) return false;
    const std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long value = std::strtol(digits.c_str(), nullptr, 10);
    if (value > 65535) return false;
    ip = addr.s_addr;
    port = static_cast<uint16_t>(value);
    return true;
}

sockaddr_in MakeAddress(uint32_t ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    a.sin_port = htons(port);
    return a;
}

}  // namespace

LanTransport::~LanTransport() {
    udp_.reset();
    if (listener_ >= 0) close(listener_);
}

bool LanTransport::BindPair(uint32_t ip, uint16_t port, int& tcpFd, int& udpFd,
                            std::string& error) {
    tcpFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    udpFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (tcpFd < 0 || udpFd < 0) {
        error = std::string("cannot create sockets: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    // SO_REUSEADDR lets a restarted simulator bind the TCP port while old connections to it
    // linger.
    setsockopt(tcpFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = MakeAddress(ip, port);
    if (bind(tcpFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(tcpFd, kListenBacklog) != 0) {
        error = std::string("TCP: ") + std::strerror(errno);
        return false;
    }
    socklen_t length = sizeof a;
    // getsockname reads back the port the system chose when port was 0, so UDP binds that very
    // same port.
    getsockname(tcpFd, reinterpret_cast<sockaddr*>(&a), &length);
    if (bind(udpFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error = std::string("UDP: ") + std::strerror(errno);
        return false;
    }
    port_ = ntohs(a.sin_port);
    return true;
}

bool LanTransport::Open(const std::string& address, const Faults& faults, WireLog& log,
                        std::string& error) {
    log_ = &log;
    uint16_t port = 0;
    if (!SplitAddress(address, ip_, port)) {
        error = "bad LAN address " + address + " (expected IPV4:PORT, for example 127.0.0.1:0)";
        return false;
    }
    // With port 0 the system picks a TCP port; UDP may hold that one already.
    const int tries = port == 0 ? kFreePortTries : 1;
    // A failed pair is closed whole before the next try; error keeps only the last reason.
    for (int i = 0; i < tries; ++i) {
        int tcpFd = -1;
        int udpFd = -1;
        std::string why;
        if (BindPair(ip_, port, tcpFd, udpFd, why)) {
            listener_ = tcpFd;
            udp_ = std::make_unique<UdpChannel>(udpFd, faults, log);
            return true;
        }
        if (tcpFd >= 0) close(tcpFd);
        if (udpFd >= 0) close(udpFd);
        error = "cannot listen on " + address + ": " + why;
    }
    return false;
}

std::string LanTransport::boundAddress() const {
    char text[INET_ADDRSTRLEN] = {};
    in_addr addr{};
    addr.s_addr = ip_;
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port_);
}

std::unique_ptr<TcpChannel> LanTransport::Accept(std::string& peer) {
    for (;;) {
        // There is no time limit: only a stop request or a poll error ends the wait, and both give
        // null.
        const Wake w = WaitFor(listener_, POLLIN, TimeLimit(kForeverMs));
        if (w == Wake::kStop || w == Wake::kError) return nullptr;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&from), &length,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
        // A failed accept is skipped, and the wait resumes.
        if (fd < 0) continue;
        // Replies go out as written, so that split replies are split.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        peer = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
        return std::make_unique<TcpChannel>(fd, *log_);
    }
}

}  // namespace kv::sim
