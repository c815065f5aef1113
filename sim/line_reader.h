// Reads one line from the host: the bytes up to a line feed. The line feed,
// a carriage return before it and the 0 byte that follows the '@' of a
// direct01 control line are taken off, and so are bytes before the '#' or
// '@' that starts a command line (leftovers of a block transfer).
#pragma once

#include <cstdint>
#include <string>

#include "channel.h"

namespace kv::sim {

// Longer lines are read to their end but kept only up to this length.
constexpr size_t kMaxLineBytes = 16384;

Io ReadLine(Channel& channel, std::string& line, uint32_t timeoutMs);

}  // namespace kv::sim
