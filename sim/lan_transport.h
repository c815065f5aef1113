// The LAN transport: a TCP listener and a UDP socket on one address and
// port. One host connection is served at a time; the next waits in the
// listen queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "faults.h"
#include "tcp_channel.h"
#include "udp_channel.h"

namespace kv::sim {

class LanTransport {
  public:
    LanTransport() = default;
    ~LanTransport();
    LanTransport(const LanTransport&) = delete;
    LanTransport& operator=(const LanTransport&) = delete;

    // `address` is "IPV4:PORT"; port 0 picks a port free for TCP and UDP.
    bool Open(const std::string& address, const Faults& faults, WireLog& log, std::string& error);
    // "IPV4:PORT" with the port actually bound.
    std::string boundAddress() const;

    // Waits for the next host. Null when a stop was asked.
    std::unique_ptr<TcpChannel> Accept(std::string& peer);
    UdpChannel& udp() { return *udp_; }

  private:
    bool BindPair(uint32_t ip, uint16_t port, int& tcpFd, int& udpFd, std::string& error);

    int listener_ = -1;
    std::unique_ptr<UdpChannel> udp_;
    WireLog* log_ = nullptr;
    uint32_t ip_ = 0;
    uint16_t port_ = 0;
};

}  // namespace kv::sim
