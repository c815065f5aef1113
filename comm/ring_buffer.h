// The 2000-byte ring that holds received datagram bytes not yet taken.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kv {

class CRingBuffer {
  public:
    static constexpr size_t kStorageSize = 2000;

    CRingBuffer();
    ~CRingBuffer();
    CRingBuffer(const CRingBuffer&) = delete;
    CRingBuffer& operator=(const CRingBuffer&) = delete;

    // Stores the bytes of one datagram. Refuses (false, ring unchanged) a
    // datagram that does not fit the free space.
    bool Put(const uint8_t* data, size_t n);
    // Takes exactly `n` bytes: returns n, or 0 with nothing removed when
    // fewer are buffered.
    size_t Take(uint8_t* buffer, size_t n);
    // Bytes buffered; at most kStorageSize - 1.
    size_t Count() const;
    // Room for one more datagram.
    size_t FreeSpace() const;

  private:
    size_t CountLocked() const;

    uint8_t* writePos_ = nullptr;
    uint8_t* readPos_ = nullptr;
    uint8_t* storage_ = nullptr;
    uint8_t* storageEnd_ = nullptr;
    mutable std::mutex lock_;
    std::condition_variable dataEvent_;
};

}  // namespace kv
