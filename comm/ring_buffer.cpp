#include "ring_buffer.h"

namespace kv {

// Placeholder until the LAN channel lands.
CRingBuffer::CRingBuffer() = default;
CRingBuffer::~CRingBuffer() = default;
bool CRingBuffer::Put(const uint8_t*, size_t) {
    return false;
}
size_t CRingBuffer::Take(uint8_t*, size_t) {
    return 0;
}
size_t CRingBuffer::Count() const {
    return 0;
}
size_t CRingBuffer::FreeSpace() const {
    return 0;
}
size_t CRingBuffer::CountLocked() const {
    return 0;
}

}  // namespace kv
