// Files of the benchmark: random test data, byte-for-byte comparison.
#pragma once

#include <cstdint>
#include <string>

namespace kv::bench {

// Writes `bytes` pseudo-random bytes (fixed seed per size) to `path`.
bool WriteRandomFile(const std::string& path, uint64_t bytes);
// True when both files exist and hold the same bytes.
bool SameContent(const std::string& a, const std::string& b);
// Makes a fresh directory below `parent`, named after `stem`; its path.
std::string MakeDir(const std::string& parent, const std::string& stem);

}  // namespace kv::bench
