/*
 * A fixed 2000-byte ring of received bytes behind one mutex: Put copies a whole datagram in or
 * refuses it, and Take removes an exact count or nothing. The write and read pointers wrap at
 * storageEnd_, and one slot always stays free so that equal pointers mean empty.
 */
#include "ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace kv {

CRingBuffer::CRingBuffer() {
    std::lock_guard<std::mutex> guard(lock_);
    storage_ = new uint8_t[kStorageSize];
    storageEnd_ = storage_ + kStorageSize;
    writePos_ = storage_;
    readPos_ = storage_;
}

CRingBuffer::~CRingBuffer() {
    std::lock_guard<std::mutex> guard(lock_);
    delete[] storage_;
    storage_ = storageEnd_ = writePos_ = readPos_ = nullptr;
}

size_t CRingBuffer::CountLocked() const {
    // When the writer has wrapped below the reader, the negative difference wraps as unsigned and
    // adding kStorageSize cancels that; for example, write at 5 and read at 1995 give 10.
    return writePos_ >= readPos_ ? static_cast<size_t>(writePos_ - readPos_)
                                 : static_cast<size_t>(writePos_ - readPos_) + kStorageSize;
}

bool CRingBuffer::Put(const uint8_t* data, size_t n) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // One slot always stays free so that a full ring never looks empty;
        // a datagram that does not fit is refused whole, so unread bytes
        // are never overwritten.
        if (n > kStorageSize - 1 - CountLocked()) return false;
        // The copy splits at storageEnd_: 10 bytes with 4 slots left before the end put 4 there
        // and 6 at storage_, which leaves writePos_ at storage_ + 6.
        const size_t first = std::min(n, static_cast<size_t>(storageEnd_ - writePos_));
        if (first > 0) std::memcpy(writePos_, data, first);
        if (n > first) std::memcpy(storage_, data + first, n - first);
        writePos_ += first;
        if (writePos_ == storageEnd_) writePos_ = storage_;
        writePos_ += n - first;
    }
    dataEvent_.notify_all();
    return true;
}

size_t CRingBuffer::Take(uint8_t* buffer, size_t n) {
    std::lock_guard<std::mutex> guard(lock_);
    if (n == 0 || CountLocked() < n) return 0;
    const size_t first = std::min(n, static_cast<size_t>(storageEnd_ - readPos_));
    std::memcpy(buffer, readPos_, first);
    if (n > first) std::memcpy(buffer + first, storage_, n - first);
    readPos_ += first;
    if (readPos_ == storageEnd_) readPos_ = storage_;
    readPos_ += n - first;
    return n;
}

size_t CRingBuffer::Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return CountLocked();
}

size_t CRingBuffer::FreeSpace() const {
    std::lock_guard<std::mutex> guard(lock_);
    return kStorageSize - 1 - CountLocked();
}

}  // namespace kv
