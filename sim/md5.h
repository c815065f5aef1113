// MD5 (RFC 1321), for the md5 info query of files that are not packages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::sim {

class Md5 {
  public:
    Md5();
    void Update(const uint8_t* data, size_t count);
    // The digest; the object is spent afterwards.
    std::array<uint8_t, 16> Finish();

  private:
    void Transform(const uint8_t* block);

    uint32_t state_[4];
    uint64_t totalBytes_ = 0;
    uint8_t pending_[64];
    size_t pendingBytes_ = 0;
};

// Lower-case hexadecimal, two digits per byte.
std::string ToHex(const uint8_t* data, size_t count);

}  // namespace kv::sim
