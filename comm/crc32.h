// CRC-32 of direct01 transfers, as zlib and Ethernet compute it: reflected
// polynomial 0xEDB88320, initial value 0xFFFFFFFF, final complement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;
constexpr uint32_t kCrc32Initial = 0xFFFFFFFFu;

// Runs the CRC register `crc` over `count` bytes, without the initial value
// or the final complement, so chunks may be fed one after another:
// start with kCrc32Initial and complement the last register.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t count);

// The complete CRC-32 of `count` bytes.
inline uint32_t Crc32(const uint8_t* data, size_t count) {
    return ~Crc32Update(kCrc32Initial, data, count);
}

}  // namespace kv
