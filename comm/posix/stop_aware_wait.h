// poll() on one descriptor that also ends when a stop is requested.
#pragma once

namespace kv {

enum class WaitResult { Ready, TimedOut, Interrupted, Stopped, Failed };

// Waits up to `timeoutMs` (-1: no limit) for `events` on `fd`; a negative
// `fd` only waits. With `observeStop` a stop request ends the wait at once,
// also one made before the call. Interrupted: a signal that requested no
// stop broke the wait, the caller waits again with what is left of its
// limit. `revents` receives the descriptor's events when Ready.
WaitResult WaitFor(int fd, short events, int timeoutMs, bool observeStop = true,
                   short* revents = nullptr);

}  // namespace kv
