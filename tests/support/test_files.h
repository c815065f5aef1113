// Small file helpers for tests: whole-file reads and writes, random contents.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kv::test {

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Writes the bytes as the whole file, making its folders first.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// `size` reproducible pseudo-random bytes, held in a string.
std::string RandomText(size_t size, unsigned seed);

}  // namespace kv::test
