/*
 * Helpers for the benchmark's data files. They write reproducible pseudo-random content, compare
 * two files byte for byte in 1 MiB chunks, and make a new numbered directory.
 */
#include "bench_files.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

namespace kv::bench {
namespace {

constexpr size_t kChunkBytes = 1 << 20;

}  // namespace

bool WriteRandomFile(const std::string& path, uint64_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The size is the seed, so the same size always gives the same bytes.
    std::mt19937_64 random(bytes);
    std::vector<uint64_t> chunk(kChunkBytes / sizeof(uint64_t));
    for (uint64_t done = 0; done < bytes;) {
        for (uint64_t& word : chunk) word = random();
        // The last chunk is cut to the bytes that remain: 1.5 MiB writes one full chunk, then half
        // of a freshly filled one.
        const uint64_t n = std::min<uint64_t>(kChunkBytes, bytes - done);
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
        done += n;
    }
    return static_cast<bool>(out.flush());
}

bool SameContent(const std::string& a, const std::string& b) {
    std::error_code error;
    // Files of different sizes are rejected before any byte is read.
    if (std::filesystem::file_size(a, error) != std::filesystem::file_size(b, error) || error) {
        return false;
    }
    std::ifstream inA(a, std::ios::binary);
    std::ifstream inB(b, std::ios::binary);
    auto bufA = std::make_unique<char[]>(kChunkBytes);
    auto bufB = std::make_unique<char[]>(kChunkBytes);
    while (inA && inB) {
        inA.read(bufA.get(), kChunkBytes);
        inB.read(bufB.get(), kChunkBytes);
        if (inA.gcount() != inB.gcount()) return false;
        if (std::memcmp(bufA.get(), bufB.get(), static_cast<size_t>(inA.gcount())) != 0) {
            return false;
        }
    }
    // Both streams must reach end of file together for the files to count as equal.
    return inA.eof() && inB.eof();
}

std::string MakeDir(const std::string& parent, const std::string& stem) {
    // Tries stem-0, stem-1 and so on. An existing name makes create_directory return false with no
    // error, so the next number is tried; any other error gives an empty string.
    for (int i = 0;; ++i) {
        const std::filesystem::path path =
            std::filesystem::path(parent) / (stem + "-" + std::to_string(i));
        std::error_code error;
        if (std::filesystem::create_directory(path, error)) return path.string();
        if (error) return {};
    }
}

}  // namespace kv::bench
