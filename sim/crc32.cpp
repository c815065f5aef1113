#include "crc32.h"

#include <array>

namespace kv::sim {
namespace {

constexpr uint32_t kReflectedPolynomial = 0xEDB88320u;

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x77073096u && kTable[255] == 0x2D02EF8Du);

}  // namespace

void Crc32::Update(const uint8_t* data, size_t count) {
    uint32_t crc = state_;
    for (size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF];
    state_ = crc;
}

}  // namespace kv::sim
