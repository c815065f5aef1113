// Monotonic milliseconds and time limits for the simulator's waits.
#pragma once

#include <time.h>

#include <climits>
#include <cstdint>

namespace kv::sim {

// The time limit that means "as long as it takes".
constexpr uint32_t kForeverMs = 0xFFFFFFFFu;

inline uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// A limit that started when the object was made.
class TimeLimit {
  public:
    explicit TimeLimit(uint32_t limitMs)
        : end_(limitMs == kForeverMs ? UINT64_MAX : NowMs() + limitMs) {}

    bool Passed() const { return end_ != UINT64_MAX && NowMs() >= end_; }

    // What is left, as a poll() time-out: -1 without a limit.
    int PollMs() const {
        if (end_ == UINT64_MAX) return -1;
        const uint64_t now = NowMs();
        if (now >= end_) return 0;
        const uint64_t left = end_ - now;
        return left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    }

  private:
    uint64_t end_;
};

}  // namespace kv::sim
