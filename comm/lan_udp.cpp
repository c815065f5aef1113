// The UDP channels' rules, on the operating system's socket primitives.
#include "lan_udp.h"

#include "deadline.h"
#include "lan_com.h"
#include "net_socket.h"

namespace kv {
namespace {

// Largest datagram taken from the socket, in bytes.
constexpr int kDatagramAreaSize = 2000;

}  // namespace

CLanUdp::~CLanUdp() {
    Close();
}

bool CLanUdp::Open(const std::wstring& host, uint16_t port) {
    if (handle_ != kNoHandle) return false;
    uint32_t address = 0;
    if (!NetStart() || !ResolveHostIPv4(host, address)) return false;
    handle_ = UdpOpen();
    if (handle_ == kNoHandle) return false;
    peerHost = host;
    peerPort = port;
    peerAddress_ = address;
    return true;
}

int CLanUdp::SendTo(const void* data, int count) {
    if (handle_ == kNoHandle || count < 0) return -1;
    // One datagram, no waiting: a full send queue is a failure like any other.
    const int n = UdpSendTo(handle_, peerAddress_, peerPort, data, count);
    TraceWire(trace, "udp", WireDirection::Out, data, n);
    return n < 0 ? -1 : n;
}

int CLanUdp::ReceiveWithTimeout(void* buffer, int count, int /*flags*/, uint32_t timeoutMs) {
    if (count < 0) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    const auto wanted = static_cast<size_t>(count);
    if (ring.Take(out, wanted) == wanted) return count;
    if (handle_ == kNoHandle) return -1;
    const Deadline deadline(timeoutMs);
    uint8_t datagram[kDatagramAreaSize];
    for (;;) {
        uint32_t from = 0;
        const int n = UdpReceiveFrom(handle_, datagram, kDatagramAreaSize, from);
        if (n >= 0) {
            // Only the device may feed the ring; any other sender is ignored
            // and the wait goes on. The device may send from any port.
            if (from != peerAddress_) {
                if (deadline.Passed()) return -2;
                continue;
            }
            if (n > kDatagramAreaSize) return -1;
            TraceWire(trace, "udp", WireDirection::In, datagram, n);
            if (!ring.Put(datagram, static_cast<size_t>(n))) return -1;
            return ring.Take(out, wanted) == wanted ? count : 0;
        }
        if (n != kNetWouldBlock) return -1;
        if (deadline.Passed()) return -2;
        switch (NetWait(handle_, NetEvent::Readable, SocketWaitMs(deadline.RemainingPollMs()))) {
            case IoWait::Stopped:
                return -2;  // as a time-out: the caller gives up
            case IoWait::Failed:
                return -1;
            case IoWait::Ready:
            case IoWait::NotYet:
                break;
        }
    }
}

void CLanUdp::Close() {
    // The ring is kept: bytes not yet taken are handed out first later on.
    if (handle_ == kNoHandle) return;
    NetClose(handle_);
    handle_ = kNoHandle;
}

CLanUdpRx::~CLanUdpRx() {
    if (handle_ != kNoHandle) NetClose(handle_);
}

int CLanUdpRx::Receive(void* buffer, int count) {
    if (handle_ == kNoHandle || count < 0) return -1;
    const int n = NetReceive(handle_, buffer, count, 0);
    return n < 0 ? -1 : n;
}

}  // namespace kv
