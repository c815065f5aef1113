/*
 * Provides the single poll-based wait and a pause that a stop request can interrupt; the stop pipe
 * is in the poll set for both.
 */
#include "waiting.h"

#include <poll.h>

#include <cerrno>

#include "stop_signal.h"

namespace kv::sim {

Wake WaitFor(int fd, short events, const TimeLimit& limit, int watchFd, short watchEvents) {
    for (;;) {
        if (StopRequested()) return Wake::kStop;
        // poll ignores a negative descriptor, so this three-slot layout also serves callers
        // without a watch.
        pollfd fds[3] = {{StopFd(), POLLIN, 0}, {watchFd, watchEvents, 0}, {fd, events, 0}};
        const int r = poll(fds, 3, limit.PollMs());
        if (r < 0) {
            if (errno == EINTR) continue;
            return Wake::kError;
        }
        // The order of checks sets precedence: stop, then watch, then the descriptor. A hang-up or
        // error counts as ready, so the following read or write reports it.
        if (StopRequested() || (fds[0].revents & POLLIN)) return Wake::kStop;
        if (fds[1].revents != 0) return Wake::kWatch;
        if (fds[2].revents & (events | POLLHUP | POLLERR)) return Wake::kReady;
        if (fds[2].revents & POLLNVAL) return Wake::kError;
        // If only unrequested bits came back, the loop polls again with the time that is left.
        if (r == 0 || limit.Passed()) return Wake::kTimeout;
    }
}

bool PauseMicros(uint64_t micros) {
    timespec left{static_cast<time_t>(micros / 1000000u),
                  static_cast<long>(micros % 1000000u) * 1000};
    // The deadline is rounded up to whole milliseconds, so the sleep recomputed after an EINTR is
    // never shorter than asked.
    const uint64_t endMs = NowMs() + (micros + 999) / 1000;
    for (;;) {
        if (StopRequested()) return false;
        pollfd fd{StopFd(), POLLIN, 0};
        const int r = ppoll(&fd, 1, &left, nullptr);
        if (r == 0) return true;
        if (r > 0 || StopRequested()) return false;
        if (errno != EINTR) return false;
        const uint64_t now = NowMs();
        if (now >= endMs) return true;
        const uint64_t restMs = endMs - now;
        left = {static_cast<time_t>(restMs / 1000), static_cast<long>(restMs % 1000) * 1000000};
    }
}

}  // namespace kv::sim
