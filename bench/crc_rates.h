// CRC rows of the transfer table: our CRC-32 and CRC-16/XMODEM beside
// zlib's crc32 on the same buffer.
#pragma once

#include <cstddef>
#include <vector>

#include "bench_result.h"

namespace kv::bench {

// Appends one row per CRC for a buffer of `bytes`, each run for about
// `seconds` of wall-clock time.
void MeasureCrcs(size_t bytes, double seconds, std::vector<Result>& results);

}  // namespace kv::bench
