// Time limits measured on the 32-bit millisecond tick counter.
#pragma once

#include <climits>
#include <cstdint>

#include "os.h"

namespace kv {

// The time limit that means "wait as long as it takes".
constexpr uint32_t kNoLimitMs = 0xFFFFFFFFu;

// Where deadlines read the time: a function returning 32-bit millisecond
// ticks that wrap like the tick counter.
using TickSource = uint32_t (*)();

// The ticks every deadline reads: the tick counter unless a test put a
// clock of its own in place.
uint32_t DeadlineTicks();

// Puts `source` in place of the tick counter for every deadline, so that a
// test can move time on by hand (nullptr: the tick counter again). While a
// test's clock is in place a wait blocks in the system for at most
// kHandClockWaitSliceMs at a time and then looks at the clock again, so a
// wait ends soon after the clock passed its limit.
void SetDeadlineTickSource(TickSource source);
bool DeadlineTicksMovedByHand();
constexpr int kHandClockWaitSliceMs = 5;

// A time limit that started when the object was made. Elapsed time is the
// unsigned difference of two ticks, so a counter wrap in between does no
// harm; a limit of kNoLimitMs never passes.
class Deadline {
  public:
    explicit Deadline(uint32_t limitMs) : start_(DeadlineTicks()), limitMs_(limitMs) {}

    bool Unlimited() const { return limitMs_ == kNoLimitMs; }
    uint32_t ElapsedMs() const { return DeadlineTicks() - start_; }
    // Ticks are whole milliseconds, so a count of `limitMs` ticks may be up
    // to a millisecond short of the real time; one tick more is never
    // short. A limit of 0 has passed at once.
    bool Passed() const { return !Unlimited() && (limitMs_ == 0 || ElapsedMs() > limitMs_); }

    // Milliseconds left, as a poll() time-out: -1 without a limit, 0 once
    // the limit has passed. A caller whose wait timed out looks at Passed()
    // before it gives up.
    int RemainingPollMs() const {
        if (Passed()) return 0;
        if (DeadlineTicksMovedByHand()) return kHandClockWaitSliceMs;
        if (Unlimited()) return -1;
        const uint64_t left = static_cast<uint64_t>(limitMs_) + 1 - ElapsedMs();
        return left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    }

  private:
    uint32_t start_;
    uint32_t limitMs_;
};

}  // namespace kv
