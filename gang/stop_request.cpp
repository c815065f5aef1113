#include "stop_request.h"

#include <atomic>
#include <csignal>

namespace kv::gang {
namespace {

std::atomic<bool> gStop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnStopSignal(int signal) {
    gStop.store(true);
    // The next signal of this kind takes its default action.
    std::signal(signal, SIG_DFL);
}

}  // namespace

void WatchStopSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

bool StopRequested() {
    return gStop.load();
}

}  // namespace kv::gang
