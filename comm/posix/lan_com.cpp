#include "lan_com.h"

namespace kv {

// Placeholder until the LAN channel lands: every operation fails.
CLanCom::~CLanCom() {
    Close();
}
bool CLanCom::Open(const std::wstring&, uint16_t, bool) {
    return false;
}
int CLanCom::SendFrame(const std::wstring&) {
    return 10;
}
int CLanCom::Send(const void*, int, int) {
    return -1;
}
int CLanCom::ReceiveWithTimeout(void*, int, int, uint32_t) {
    return -1;
}
void CLanCom::Unread(const uint8_t*, size_t) {}
void CLanCom::Close() {}

}  // namespace kv
