#include "crc32.h"

#include <array>
#include <cstddef>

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

// Tables for four bytes at a time: kSlices[k][b] is the register after byte
// b followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 4> MakeSlices() {
    std::array<std::array<uint32_t, 256>, 4> slices{};
    slices[0] = kTable;
    for (size_t k = 1; k < 4; ++k) {
        for (size_t b = 0; b < 256; ++b) {
            const uint32_t prev = slices[k - 1][b];
            slices[k][b] = (prev >> 8) ^ kTable[prev & 0xFF];
        }
    }
    return slices;
}

constexpr auto kSlices = MakeSlices();

}  // namespace

void Crc32::Update(const uint8_t* data, size_t count) {
    uint32_t crc = state_;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        crc ^= static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
               static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 3]) << 24;
        crc = kSlices[3][crc & 0xFF] ^ kSlices[2][(crc >> 8) & 0xFF] ^
              kSlices[1][(crc >> 16) & 0xFF] ^ kSlices[0][crc >> 24];
    }
    for (; i < count; ++i) crc = (crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF];
    state_ = crc;
}

}  // namespace kv::sim
