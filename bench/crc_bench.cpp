// CRC throughput: our CRC-32 and CRC-16/XMODEM beside zlib's crc32, over
// buffers of a YMODEM block, a direct01 chunk and 1 MiB. Bytes per second
// are reported by the benchmark library.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crc16.h"
#include "crc32.h"

namespace {

std::vector<uint8_t> Data(size_t size) {
    std::mt19937 gen(1);
    std::vector<uint8_t> d(size);
    for (auto& b : d) b = static_cast<uint8_t>(gen());
    return d;
}

void BM_Crc32(benchmark::State& state) {
    const auto data = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kv::Crc32(data.data(), data.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Crc16(benchmark::State& state) {
    const auto data = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kv::Crc16Xmodem(data.data(), data.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ZlibCrc32(benchmark::State& state) {
    const auto data = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_Crc32)->Arg(1024)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_Crc16)->Arg(1024)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_ZlibCrc32)->Arg(1024)->Arg(65536)->Arg(1 << 20);

BENCHMARK_MAIN();
