// The whole of a `kv_cmds -getfile` over the LAN from kv_devsim, as a user
// runs it: process start, identity query, the fixed pauses, the direct01
// receive into a temporary file, putting it in place, the closing ping.
#pragma once

#include <cstdint>
#include <string>

#include "bench_result.h"
#include "host_transfer.h"

namespace kv::bench {

// Fetches `sourceFile` (`bytes` long) from a kv_devsim that takes direct01
// on the LAN. hostCpu is kv_cmds' CPU time, peerCpu the simulator's.
void CliGetFile(const BenchSetup& setup, const std::string& cmdsPath, const std::string& sourceFile,
                uint64_t bytes, Result& result);

}  // namespace kv::bench
