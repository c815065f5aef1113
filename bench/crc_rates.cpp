/*
 * Adds CRC rows to the transfer table by timing each function over one random buffer: zlib's
 * crc32, the table-driven CRC-32, the CRC-32 this processor runs, and CRC-16/XMODEM. Measure
 * repeats one function for a wall-clock budget and turns the count of calls into bytes. zlib's row
 * is the baseline for every other row, and the CRC-32 row is also compared with the table code.
 */
#include "crc_rates.h"

#include <zlib.h>

#include <cstdint>
#include <random>

#include "crc16.h"
#include "crc32.h"
#include "crc32_kernels.h"

namespace kv::bench {
namespace {

constexpr const char* kZlibName = "zlib crc32";
constexpr const char* kTableName = "crc32 table code";

// Runs `crc` over `data` until `seconds` have passed; the result's times
// cover all rounds.
template <typename Crc>
Result Measure(const char* name, const std::vector<uint8_t>& data, double seconds, Crc crc) {
    Result r;
    r.group = "CRC (memory, bytes per second of input)";
    r.name = name;
    if (std::string(name) != kZlibName) r.baselines = {kZlibName};
    // The volatile sink keeps every result in use, so the calls cannot be dropped as dead code.
    volatile uint32_t sink = 0;
    const double cpu0 = ProcessCpuSeconds();
    const double t0 = NowSeconds();
    uint64_t rounds = 0;
    do {
        // Calls run in batches of 16 between clock reads, which keeps the clock's cost out of the
        // rate. rounds is always a multiple of 16, so 48 rounds over a 1 MiB buffer count 48 MiB.
        for (int i = 0; i < 16; ++i, ++rounds) sink = sink + crc(data.data(), data.size());
    } while (NowSeconds() - t0 < seconds);
    r.seconds = NowSeconds() - t0;
    r.hostCpu = ProcessCpuSeconds() - cpu0;
    r.size = data.size();
    r.bytes = rounds * data.size();
    r.ok = true;
    return r;
}

}  // namespace

void MeasureCrcs(size_t bytes, double seconds, std::vector<Result>& results) {
    std::vector<uint8_t> data(bytes);
    // The fixed seed makes every run measure the same bytes.
    std::mt19937 random(1);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    results.push_back(Measure(kZlibName, data, seconds, [](const uint8_t* d, size_t n) {
        return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), d, static_cast<uInt>(n)));
    }));
    // The table code is what runs where the processor cannot multiply
    // without carries; "crc32" is what this processor runs.
    results.push_back(Measure(kTableName, data, seconds, [](const uint8_t* d, size_t n) {
        return ~kv::Crc32UpdateTable(kv::kCrc32Initial, d, n);
    }));
    results.push_back(Measure("crc32", data, seconds,
                              [](const uint8_t* d, size_t n) { return kv::Crc32(d, n); }));
    results.back().baselines = {kTableName, kZlibName};
    results.push_back(Measure("crc16/xmodem", data, seconds, [](const uint8_t* d, size_t n) {
        return static_cast<uint32_t>(kv::Crc16Xmodem(d, n));
    }));
}

}  // namespace kv::bench
