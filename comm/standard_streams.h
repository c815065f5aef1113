// The console program's standard streams.
#pragma once

namespace kv {

// Puts a read-only null device on each of the three standard stream slots
// that is closed, so that no port, socket or file opened later takes such a
// slot: console text would otherwise go to the device, and a write to a
// closed standard output must fail, not land somewhere else.
void ReserveStandardStreams();

}  // namespace kv
