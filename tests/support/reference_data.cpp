/*
 * Computes reference CRCs bit by bit, seeded random bytes and expected progress lists, so the
 * library's own code can be checked against them.
 */
#include "reference_data.h"

#include <algorithm>
#include <random>

namespace kv::test {

uint16_t ReferenceCrc16(const uint8_t* data, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        // Each byte enters the top eight bits; bits then shift out most significant first, from a
        // zero start.
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

uint32_t ReferenceCrc32(const uint8_t* data, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        // Reflected form: the least significant bit goes first, starting from all ones, and the
        // result is complemented at the end.
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

Bytes RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes out(count);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

std::vector<std::pair<uint32_t, uint32_t>> ProgressAfterEachPiece(size_t total, size_t step) {
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    // Example: total 10 and step 4 give (10,4), (10,8), (10,10); total 0 gives no calls.
    for (size_t done = 0; done < total;) {
        done = std::min(total, done + step);
        calls.emplace_back(static_cast<uint32_t>(total), static_cast<uint32_t>(done));
    }
    return calls;
}

}  // namespace kv::test
