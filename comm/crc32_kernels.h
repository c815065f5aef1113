// The two ways of running the CRC-32 register, for Crc32Update to choose
// from and for tests that hold them against each other. Both take and return
// the raw register, as Crc32Update does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

// Sixteen table look-ups per sixteen bytes; runs on every processor.
uint32_t Crc32UpdateTable(uint32_t crc, const uint8_t* data, size_t count);

// True when this processor multiplies without carries (x86 PCLMULQDQ), so
// that Crc32UpdateCarryless may be called.
bool Crc32CarrylessAvailable();

// Folds sixty-four bytes per step with carry-less multiplications and
// finishes the last bytes with the table. Call it only where
// Crc32CarrylessAvailable() holds; elsewhere it is the table code.
uint32_t Crc32UpdateCarryless(uint32_t crc, const uint8_t* data, size_t count);

}  // namespace kv
