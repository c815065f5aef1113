/*
 * Polls one descriptor together with the stop pipe's read end and turns the outcome into a
 * WaitResult.
 */
#include "stop_aware_wait.h"

#include <poll.h>

#include <cerrno>

#include "stop_request.h"

namespace kv {

WaitResult WaitFor(int fd, short events, int timeoutMs, bool observeStop, short* revents) {
    if (observeStop && StopRequested()) return WaitResult::Stopped;
    pollfd fds[2] = {{fd, events, 0}, {observeStop ? StopWakeFd() : -1, POLLIN, 0}};
    const int r = poll(fds, 2, timeoutMs);
    if (observeStop && StopRequested()) return WaitResult::Stopped;
    if (r < 0) return errno == EINTR ? WaitResult::Interrupted : WaitResult::Failed;
    // The target descriptor reported nothing: a timeout, or a stop-pipe wake without a pending
    // request, which counts as Interrupted.
    if (fds[0].revents == 0) return r == 0 ? WaitResult::TimedOut : WaitResult::Interrupted;
    if (revents != nullptr) *revents = fds[0].revents;
    return WaitResult::Ready;
}

}  // namespace kv
