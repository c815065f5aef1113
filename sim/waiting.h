// The simulator's one way to wait: poll() on a descriptor, woken early by a
// stop request or by a second "watch" descriptor (a host leaving).
#pragma once

#include <cstdint>

#include "sim_clock.h"

namespace kv::sim {

enum class Wake { kReady, kTimeout, kStop, kWatch, kError };

// Waits for `events` on `fd` until `limit`. With `watchFd` >= 0, also wakes
// when that descriptor reports `watchEvents` or hangs up; the watch is
// reported before the descriptor's own readiness.
Wake WaitFor(int fd, short events, const TimeLimit& limit, int watchFd = -1, short watchEvents = 0);

// Pauses for `micros` microseconds; false when a stop was asked meanwhile.
bool PauseMicros(uint64_t micros);

}  // namespace kv::sim
