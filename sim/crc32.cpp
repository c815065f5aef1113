// zlib computes this very CRC, many bytes per step; the simulator uses it
// so that its own CRC never bounds what a benchmark measures of the host.
#include "crc32.h"

#include <zlib.h>

#include <algorithm>

namespace kv::sim {

void Crc32::Update(const uint8_t* data, size_t count) {
    // zlib keeps the complemented value; the register here is the raw one.
    uLong crc = static_cast<uLong>(~state_);
    while (count > 0) {
        // zlib takes at most an unsigned int of bytes per call.
        const size_t piece = std::min<size_t>(count, 1u << 30);
        crc = crc32(crc, data, static_cast<uInt>(piece));
        data += piece;
        count -= piece;
    }
    state_ = ~static_cast<uint32_t>(crc);
}

}  // namespace kv::sim
