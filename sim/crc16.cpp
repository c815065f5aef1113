/*
 * Table-driven CRC-16. MakeTable computes at compile time, for each byte value, the result of
 * eight polynomial rounds on that byte as the top byte. Crc16Xmodem then folds one data byte per
 * table lookup. Passing an earlier result as crc continues the same CRC over more data.
 */
#include "crc16.h"

#include <array>

namespace kv::sim {
namespace {

constexpr uint16_t kPolynomial = 0x1021;

constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ kPolynomial)
                                 : static_cast<uint16_t>(crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x1021 && kTable[255] == 0x1EF0);

}  // namespace

uint16_t Crc16Xmodem(const uint8_t* data, size_t count, uint16_t crc) {
    for (size_t i = 0; i < count; ++i) {
        // The index is the top register byte XORed with the data byte; the low byte shifts up to
        // take its place.
        crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

}  // namespace kv::sim
