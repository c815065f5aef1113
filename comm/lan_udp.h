// UDP channels: the datagram socket for raw block data on the LAN.
#pragma once

#include <cstdint>
#include <string>

#include "native_handle.h"
#include "ring_buffer.h"
#include "wire_trace.h"

namespace kv {

class CLanUdp {
  public:
    CLanUdp() = default;
    virtual ~CLanUdp();
    CLanUdp(const CLanUdp&) = delete;
    CLanUdp& operator=(const CLanUdp&) = delete;

    // Creates and binds the socket and remembers the device as its peer.
    // Fails when a socket already exists or `host` does not resolve.
    bool Open(const std::wstring& host, uint16_t port);
    // Sends `count` bytes as one datagram to the peer: `count`, or 0 / -1.
    int SendTo(const void* data, int count);
    // Takes exactly `count` bytes, from the ring first, else after at most
    // one datagram from the device: `count`; 0 when the bytes still fall
    // short; -1 on a socket error (or a datagram that does not fit the
    // ring, which is then left as it was); -2 when no datagram came within
    // `timeoutMs` (kNoLimitMs: no limit). Datagrams whose source address is
    // not the device's are dropped and the wait goes on.
    virtual int ReceiveWithTimeout(void* buffer, int count, int flags, uint32_t timeoutMs);
    void Close();

    bool IsOpen() const { return handle_ != kNoHandle; }

    uint16_t peerPort = 0;
    std::wstring peerHost;
    CRingBuffer ring;

    // Where reads and writes are recorded; nothing is recorded when null.
    WireTrace* trace = nullptr;

  private:
    NativeHandle handle_ = kNoHandle;
    uint32_t peerAddress_ = 0;  // IPv4, network byte order, set by Open
};

// A second datagram socket, built and destroyed with the connection object
// and never opened.
class CLanUdpRx {
  public:
    CLanUdpRx() = default;
    virtual ~CLanUdpRx();
    CLanUdpRx(const CLanUdpRx&) = delete;
    CLanUdpRx& operator=(const CLanUdpRx&) = delete;

    virtual int Receive(void* buffer, int count);

  private:
    NativeHandle handle_ = kNoHandle;
};

}  // namespace kv
