// The handle of an open port or socket as the portable code sees it: an
// integer that only the operating-system layer (comm/posix, comm/win32)
// looks inside. Both platforms' invalid values are all bits set.
#pragma once

#include <cstdint>

namespace kv {

using NativeHandle = intptr_t;
constexpr NativeHandle kNoHandle = -1;

// How one bounded wait of the operating-system layer ended.
enum class IoWait {
    Ready,    // the handle is ready for what was asked
    NotYet,   // the wait's time passed or a signal broke it: look at the limits, wait again
    Stopped,  // a stop was requested (see stop_request.h)
    Failed,   // the handle failed; LastOsError() tells why
};

}  // namespace kv
