#include "background_file_writer.h"

#include <system_error>

namespace kv {
namespace {

// Buffers in the ring: enough that the receiver seldom waits for the disk,
// and that one write takes several of them at once.
constexpr uint32_t kRingSlots = 8;
// The writer sleeps until this many buffers wait for it (or the transfer's
// end): each wake-up costs both threads a system call, and a write of many
// buffers costs little more than a write of one.
constexpr uint32_t kWakeBatch = kRingSlots / 2;

}  // namespace

BackgroundFileWriter::BackgroundFileWriter(CLocalFile& file, uint32_t bufferBytes, bool overlapped)
    : file_(file), bufferBytes_(bufferBytes) {
    if (overlapped) {
        ring_.resize(static_cast<size_t>(kRingSlots) * bufferBytes);
        try {
            thread_ = std::thread(&BackgroundFileWriter::Run, this);
            slots_ = kRingSlots;
            return;
        } catch (const std::system_error&) {
            // No thread to be had: the writes are made between the reads.
        }
    }
    ring_.assign(bufferBytes, 0);
    ring_.shrink_to_fit();
}

BackgroundFileWriter::~BackgroundFileWriter() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    handedOver_.notify_one();
    thread_.join();
}

bool BackgroundFileWriter::Hand(uint32_t count) {
    if (Failed()) return false;
    if (!thread_.joinable()) {
        if (file_.Write(ring_.data(), count)) return true;
        failed_.store(true, std::memory_order_release);
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ++handedCount_;
    handedBytes_ += count;
    if (writerAsleep_ && handedCount_ - writtenCount_ >= kWakeBatch) handedOver_.notify_one();
    current_ = (current_ + 1) % slots_;
    // The next buffer is free once fewer than all are waiting for the disk.
    while (handedCount_ - writtenCount_ == slots_ && !Failed()) {
        receiverAsleep_ = true;
        written_.wait(lock);
        receiverAsleep_ = false;
    }
    return !Failed();
}

bool BackgroundFileWriter::Flush() {
    if (thread_.joinable()) {
        std::unique_lock<std::mutex> lock(mutex_);
        flushing_ = true;
        if (writerAsleep_) handedOver_.notify_one();
        while (writtenCount_ != handedCount_ && !Failed()) {
            receiverAsleep_ = true;
            written_.wait(lock);
            receiverAsleep_ = false;
        }
    }
    return !Failed();
}

void BackgroundFileWriter::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (handedCount_ - writtenCount_ < (flushing_ ? 1 : kWakeBatch) && !stopping_) {
            writerAsleep_ = true;
            handedOver_.wait(lock);
            writerAsleep_ = false;
        }
        if (stopping_) return;
        // Every buffer handed over up to the end of the ring, in one write:
        // all of them are full but perhaps the transfer's last one.
        const auto first = static_cast<uint32_t>(writtenCount_ % slots_);
        const uint64_t ready = std::min<uint64_t>(handedCount_ - writtenCount_, slots_ - first);
        const uint64_t bytes = ready == handedCount_ - writtenCount_ ? handedBytes_ - writtenBytes_
                                                                     : ready * bufferBytes_;
        const uint8_t* data = ring_.data() + static_cast<size_t>(first) * bufferBytes_;
        lock.unlock();
        const bool ok = file_.Write(data, static_cast<uint32_t>(bytes));
        lock.lock();
        writtenCount_ += ready;
        writtenBytes_ += bytes;
        if (!ok) failed_.store(true, std::memory_order_release);
        if (receiverAsleep_) written_.notify_one();
        // After a failure nothing more is written; the receiver sees it at
        // its next check and ends the transfer.
        if (!ok) return;
    }
}

}  // namespace kv
