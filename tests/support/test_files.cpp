/*
 * Reads and writes whole files in binary mode, makes seeded random byte strings, and gives each
 * test a fresh temporary directory that is removed with everything in it.
 */
#include "test_files.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <stdlib.h>

namespace kv::test {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    // Missing parent directories are created first, so tests can write into nested paths of a
    // fresh Workspace.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string RandomText(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

Workspace::Workspace(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X characters in place with a unique suffix and creates the
    // directory.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directories(root_ / "out");
}

Workspace::~Workspace() {
    std::error_code ignored;
    // The error_code form keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(root_, ignored);
}

}  // namespace kv::test
