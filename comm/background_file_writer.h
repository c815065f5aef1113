// Stores received data in a file on a thread of its own, so that the next
// bytes are read from the line while the last ones are being written.
//
// Two buffers: the receiver fills one while the writer thread writes the
// other. Handing a filled buffer over waits until the writer is done with
// the one before it, so a buffer is never filled while it is being written.
// A failed write is seen by the receiver at its next check or hand-over;
// nothing is written after it.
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
    // Stops the writer thread: a write under way ends first, a buffer
    // handed over and not yet begun is dropped. Flush first to keep it.
    ~BackgroundFileWriter();
    BackgroundFileWriter(const BackgroundFileWriter&) = delete;
    BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

    // The buffer to fill now, and its size.
    uint8_t* Buffer() { return buffers_[current_].data(); }
    uint32_t Capacity() const { return static_cast<uint32_t>(buffers_[0].size()); }

    // Hands the first `count` bytes of Buffer() over to be written; Buffer()
    // is then the other one. False when a write has failed.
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
    std::vector<uint8_t> buffers_[2];
    int current_ = 0;  // the buffer the receiver fills

    std::mutex mutex_;
    std::condition_variable handed_;   // a buffer was handed over, or stop
    std::condition_variable written_;  // the handed buffer was written
    bool pending_ = false;             // buffers_[pendingIndex_] awaits its write
    int pendingIndex_ = 0;
    uint32_t pendingCount_ = 0;
    bool stopping_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

}  // namespace kv
