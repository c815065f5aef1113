// CRC-16/XMODEM of YMODEM blocks: polynomial 0x1021, initial value 0, bits
// taken most significant first, no reflection, no final XOR.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

constexpr uint16_t kCrc16Polynomial = 0x1021;

// Runs the CRC register `crc` over `count` bytes and returns the new
// register. Chunks may be fed one after another.
uint16_t Crc16Update(uint16_t crc, const uint8_t* data, size_t count);

// The CRC-16/XMODEM of `count` bytes.
inline uint16_t Crc16Xmodem(const uint8_t* data, size_t count) {
    return Crc16Update(0, data, count);
}

}  // namespace kv
