// Baselines: the same bytes copied between two ends inside this process,
// with no protocol, over the same kind of transport as a transfer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench_result.h"

namespace kv::bench {

// TCP loopback: 65536-byte writes, reads of up to 65536 bytes.
void RawTcpCopy(const std::vector<uint8_t>& data, Result& result);
// The same, with every read written to the file `path` (made anew, closed
// in the timed part, removed afterwards): the ceiling of any receive that
// stores what it gets.
void TcpCopyToFile(const std::vector<uint8_t>& data, const std::string& path, Result& result);
// A pty in raw mode: 65536-byte writes on the slave, 1426-byte reads on the
// master.
void RawPtyStream(const std::vector<uint8_t>& data, Result& result);
// A pty in raw mode, YMODEM's rhythm without its work: 1029-byte blocks
// (1024 data bytes) written on the slave, each answered by a one-byte ACK
// from the master before the next.
void RawPtyBlocks(const std::vector<uint8_t>& data, Result& result);

}  // namespace kv::bench
