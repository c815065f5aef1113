/*
 * Holds the clock every Deadline reads: an atomic function pointer where null means the system
 * tick counter, swappable by a test at any moment.
 */
#include "deadline.h"

#include <atomic>

namespace kv {
namespace {

std::atomic<TickSource> tickSource{nullptr};

}  // namespace

uint32_t DeadlineTicks() {
    const TickSource source = tickSource.load(std::memory_order_relaxed);
    return source != nullptr ? source() : TickCount();
}

void SetDeadlineTickSource(TickSource source) {
    tickSource.store(source);
}

bool DeadlineTicksMovedByHand() {
    return tickSource.load(std::memory_order_relaxed) != nullptr;
}

}  // namespace kv
