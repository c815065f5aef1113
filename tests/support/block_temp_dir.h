// A fresh directory for a test's files, removed with everything in it when
// the object goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::test {

// Owns a uniquely named directory under the system temporary directory; copying is deleted, so
// exactly one object removes it.
class BlockTempDir {
  public:
    BlockTempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kv_block_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place in the string's own buffer, so `pattern` then holds
        // the created name.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~BlockTempDir() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::filesystem::remove_all(path_, ignored);
    }
    BlockTempDir(const BlockTempDir&) = delete;
    BlockTempDir& operator=(const BlockTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes `bytes` to the file `name` here and returns its path.
    std::filesystem::path WriteFile(const std::string& name,
                                    const std::vector<uint8_t>& bytes) const {
        const auto file = path_ / name;
        // trunc replaces any earlier file of the same name.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    static std::vector<uint8_t> ReadFile(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        // A missing file leaves the stream unopened, and the result is an empty vector.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::filesystem::path path_;
};

}  // namespace kv::test
