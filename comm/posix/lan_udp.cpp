#include "lan_udp.h"

namespace kv {

// Placeholder until the LAN channel lands: every operation fails.
CLanUdp::~CLanUdp() {
    Close();
}
bool CLanUdp::Open(const std::wstring&, uint16_t) {
    return false;
}
int CLanUdp::SendTo(const void*, int) {
    return -1;
}
int CLanUdp::ReceiveWithTimeout(void*, int, int, uint32_t) {
    return -1;
}
void CLanUdp::Close() {}

CLanUdpRx::~CLanUdpRx() = default;
int CLanUdpRx::Receive(void*, int) {
    return -1;
}

}  // namespace kv
