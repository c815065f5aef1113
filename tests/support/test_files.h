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

// A fresh folder under /tmp for a test's local files, named from `prefix`,
// with an empty folder "out" in it; removed with all it holds when the
// object goes.
class Workspace {
  public:
    explicit Workspace(const std::string& prefix);
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    std::filesystem::path Path(const std::string& name) const { return root_ / name; }
    std::filesystem::path Out() const { return root_ / "out"; }

  private:
    std::filesystem::path root_;
};

}  // namespace kv::test
