// A device on loopback for LAN tests: a TCP listener and a UDP socket on the
// same port number, as the device serves both. The test drives it directly
// or from a thread of its own; every wait has a time limit.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace kv::test {

class LanPeer {
  public:
    // Listens on `address` (dotted IPv4) at a port the system picks, with a
    // UDP socket bound to the same address and port.
    explicit LanPeer(const char* address = "127.0.0.1");
    ~LanPeer();
    LanPeer(const LanPeer&) = delete;
    LanPeer& operator=(const LanPeer&) = delete;

    uint16_t port() const { return port_; }
    // "127.0.0.1:PORT", the port string for the host.
    std::wstring PortString() const;

    // Accepts the host's connection; false when none came within the limit.
    bool Accept(int timeoutMs = 5000);
    // Writes bytes on the accepted connection in one send.
    void Send(const std::string& bytes);
    // Reads `count` bytes from the connection; fewer when the limit passes
    // or the host closes.
    std::string Read(size_t count, int timeoutMs = 5000);
    // True when the host closed its side within the limit.
    bool SeesClose(int timeoutMs = 5000);
    // Closes the accepted connection (the device hangs up).
    void CloseConnection();

    // Waits for one datagram and remembers its sender as the host. Sets
    // `ok` to false when none came within the limit.
    std::string ReceiveDatagram(bool& ok, int timeoutMs = 5000);
    // Sends one datagram to the host learnt from the last received one.
    void SendDatagram(const std::string& bytes);
    const sockaddr_in& host() const { return host_; }

  private:
    int listener_ = -1;
    int connection_ = -1;
    int udp_ = -1;
    uint16_t port_ = 0;
    sockaddr_in host_{};
};

// A datagram socket bound to `address` at a port the system picks, for
// senders other than the device.
int BoundUdpSocket(const char* address);
// Sends one datagram from `fd` to `to`.
void SendDatagramTo(int fd, const std::string& bytes, const sockaddr_in& to);

}  // namespace kv::test
