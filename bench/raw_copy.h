// Baselines: the same bytes copied between two ends inside this process,
// with no protocol, over the same kind of transport as a transfer.
#pragma once

#include <cstdint>
#include <vector>

#include "bench_result.h"

namespace kv::bench {

// TCP loopback: 65536-byte writes, 1426-byte reads (direct01's chunks).
void RawTcpCopy(const std::vector<uint8_t>& data, Result& result);
// A pty in raw mode: 65536-byte writes on the slave, 1426-byte reads on the
// master.
void RawPtyStream(const std::vector<uint8_t>& data, Result& result);
// A pty in raw mode, YMODEM's rhythm without its work: 1029-byte blocks
// (1024 data bytes) written on the slave, each answered by a one-byte ACK
// from the master before the next.
void RawPtyBlocks(const std::vector<uint8_t>& data, Result& result);

}  // namespace kv::bench
