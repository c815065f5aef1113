// Stores received data in a file on a thread of its own, so that the next
// bytes are read from the line while the last ones are being written.
//
// A ring of buffers in one block: the receiver fills one buffer after the
// other and hands each over; the writer thread writes every buffer handed
// over since its last write in one call, as they lie side by side. The
// receiver waits only when every buffer is handed over and not yet written;
// the writer is woken only once several buffers wait for it. A failed write is
// seen by the receiver at its next check or hand-over; nothing is written
// after it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "os.h"

namespace kv {

class BackgroundFileWriter {
  public:
    // Buffers of `bufferBytes`. With `overlapped` false, or when no thread
    // can be started, each hand-over writes the buffer on the caller's
    // thread before it returns, and one buffer is used.
    BackgroundFileWriter(CLocalFile& file, uint32_t bufferBytes, bool overlapped);
    // Stops the writer thread: a write under way ends first, buffers handed
    // over and not yet begun are dropped. Flush first to keep them.
    ~BackgroundFileWriter();
    BackgroundFileWriter(const BackgroundFileWriter&) = delete;
    BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

    // The buffer to fill now, and its size.
    uint8_t* Buffer() { return ring_.data() + static_cast<size_t>(current_) * bufferBytes_; }
    uint32_t Capacity() const { return bufferBytes_; }

    // Hands the first `count` bytes of Buffer() over to be written; Buffer()
    // is then the next free one. Only the last buffer of a transfer may be
    // handed over less than full. False when a write has failed.
    bool Hand(uint32_t count);
    // True once a write has failed.
    bool Failed() const { return failed_.load(std::memory_order_acquire); }
    // Waits until everything handed over is written; false when a write
    // failed.
    bool Flush();

    bool overlapped() const { return thread_.joinable(); }

  private:
    void Run();

    CLocalFile& file_;
    uint32_t bufferBytes_;
    uint32_t slots_ = 1;
    std::vector<uint8_t> ring_;
    uint32_t current_ = 0;  // the buffer the receiver fills

    std::mutex mutex_;
    std::condition_variable handedOver_;  // wakes the writer
    std::condition_variable written_;     // wakes the receiver
    uint64_t handedCount_ = 0;            // buffers handed over so far
    uint64_t writtenCount_ = 0;           // of those, buffers written
    uint64_t handedBytes_ = 0;            // bytes handed over so far
    uint64_t writtenBytes_ = 0;           // of those, bytes written
    bool writerAsleep_ = false;
    bool receiverAsleep_ = false;
    bool flushing_ = false;  // the last buffer is handed over
    bool stopping_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

}  // namespace kv
