// The library's wire trace: when the environment names a trace file in
// KV_COMM_TRACE, every connection appends the bytes it writes and reads
// there, so that a host program can be traced without a change to its code.
#pragma once

#include <memory>

#include "wire_trace.h"

namespace kv::api {

// The trace for a new connection: null when KV_COMM_TRACE is unset or
// empty, or when the file cannot be opened for appending.
std::unique_ptr<WireTrace> TraceFromEnvironment();

}  // namespace kv::api
