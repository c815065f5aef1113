// Ctrl-C (SIGINT) and SIGTERM during a gang run: the first one asks the run
// to stop, so that no further device is started and the running ones end
// in order (ports closed, no half-written files); a second one ends the
// program at once.
#pragma once

namespace kv::gang {

void WatchStopSignals();
bool StopRequested();

}  // namespace kv::gang
