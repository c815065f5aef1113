// CRC-32 as zlib and Ethernet compute it: reflected polynomial 0xEDB88320,
// initial value 0xFFFFFFFF, final complement. direct01 reports it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::sim {

class Crc32 {
  public:
    void Update(const uint8_t* data, size_t count);
    uint32_t value() const { return ~state_; }

  private:
    uint32_t state_ = 0xFFFFFFFFu;
};

}  // namespace kv::sim
