// A diagnostic row: the host's direct01 engines over TCP loopback against
// the barest device, a thread of this process that speaks the control lines
// and computes its CRC-32 with zlib. Beside the raw TCP copy it shows what
// the host engine alone costs; beside the simulator row, what the
// simulator costs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench_result.h"

namespace kv::bench {

// `data` is the content of `sourceFile`; `scratchFile` takes a received copy.
void Direct01ToBarePeer(bool send, const std::string& sourceFile, const std::vector<uint8_t>& data,
                        const std::string& scratchFile, Result& result);

}  // namespace kv::bench
