// The device's UDP socket: YMODEM bytes on the LAN. Received datagrams are
// read as one byte stream; each write is one datagram to the host that sent
// the latest datagram (the host's 2-byte preamble tells the device where it
// is). While a TCP connection is served, its close ends the waits.
#pragma once

#include <netinet/in.h>

#include "channel.h"
#include "faults.h"

namespace kv::sim {

class UdpChannel : public Channel {
  public:
    UdpChannel(int fd, const Faults& faults, WireLog& log);
    ~UdpChannel() override;

    // The TCP connection whose close ends the waits (-1: none).
    void WatchConnection(int tcpFd) { tcpFd_ = tcpFd; }
    // Drops stale datagrams and forgets the peer and the counts.
    void BeginTransfer();
    // Datagrams from here on count for the drop faults (after the preamble).
    void StartCounting();

    Io Write(const uint8_t* data, size_t count) override;

  protected:
    Io Fill(uint8_t* buffer, size_t max, size_t& got, const TimeLimit& limit) override;

  private:
    int fd_;
    int tcpFd_ = -1;
    const Faults& faults_;
    sockaddr_in peer_{};
    bool havePeer_ = false;
    bool counting_ = false;
    int received_ = 0;
    int sent_ = 0;
};

}  // namespace kv::sim
