// A diagnostic row: the host's YMODEM sender against the barest receiver,
// a thread of this process on the pty's master that only ACKs (no CRC
// check, no file). Beside the raw 1029+ACK exchange it shows what the host
// engine alone costs; beside the simulator row, what the simulator costs.
#pragma once

#include <cstdint>
#include <string>

#include "bench_result.h"

namespace kv::bench {

void YmodemSendToBarePeer(const std::string& sourceFile, uint64_t bytes, Result& result);

}  // namespace kv::bench
