// Test data that needs no device line: reference CRCs, reproducible random
// bytes and the expected progress calls. Portable, so that the unit tests
// of every platform can use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kv::test {

using Bytes = std::vector<uint8_t>;

// Bit-by-bit CRCs, written apart from the library's table code.
uint16_t ReferenceCrc16(const uint8_t* data, size_t count);
uint32_t ReferenceCrc32(const uint8_t* data, size_t count);

// Reproducible pseudo-random bytes.
Bytes RandomBytes(size_t count, uint32_t seed);

// The progress calls of an engine that reports (total, done) after every
// piece of `step` bytes, the last piece possibly shorter.
std::vector<std::pair<uint32_t, uint32_t>> ProgressAfterEachPiece(size_t total, size_t step);

}  // namespace kv::test
