#include "line_pacer.h"

#include <algorithm>

#include "waiting.h"

namespace kv::sim {
namespace {

constexpr uint64_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
constexpr uint64_t kChunkMicros = 10000;
// A line that fell behind by less than this is still busy: the lag is the
// simulator's own oversleeping, which a real line does not have.
constexpr uint64_t kOversleepMicros = 2000;

uint64_t NowMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

size_t LinePacer::ChunkBytes() const {
    if (baud_ == 0) return SIZE_MAX;
    return std::max<size_t>(1, static_cast<size_t>(baud_ * kChunkMicros / kBitsPerByte / 1000000u));
}

bool LinePacer::Pace(size_t count) {
    if (baud_ == 0) return true;
    const uint64_t now = NowMicros();
    // An idle line does not bank time for later bursts; a line that is only
    // behind by a pause's oversleep goes on from where it stood.
    const uint64_t start = now > lineFreeMicros_ + kOversleepMicros ? now : lineFreeMicros_;
    lineFreeMicros_ = start + count * kBitsPerByte * 1000000u / baud_;
    if (lineFreeMicros_ <= now) return true;
    return PauseMicros(lineFreeMicros_ - now);
}

}  // namespace kv::sim
