#include "background_file_writer.h"

#include <system_error>

namespace kv {

BackgroundFileWriter::BackgroundFileWriter(CLocalFile& file, uint32_t bufferBytes,
                                           bool overlapped)
    : file_(file) {
    buffers_[0].resize(bufferBytes);
    if (!overlapped) return;
    buffers_[1].resize(bufferBytes);
    try {
        thread_ = std::thread(&BackgroundFileWriter::Run, this);
    } catch (const std::system_error&) {
        // No thread to be had: the writes are made between the reads.
        buffers_[1] = {};
    }
}

BackgroundFileWriter::~BackgroundFileWriter() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    handed_.notify_one();
    thread_.join();
}

bool BackgroundFileWriter::Hand(uint32_t count) {
    if (Failed()) return false;
    if (!thread_.joinable()) {
        if (file_.Write(buffers_[0].data(), count)) return true;
        failed_.store(true, std::memory_order_release);
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        written_.wait(lock, [this] { return !pending_; });
        if (Failed()) return false;
        pending_ = true;
        pendingIndex_ = current_;
        pendingCount_ = count;
    }
    handed_.notify_one();
    current_ ^= 1;
    return true;
}

bool BackgroundFileWriter::Flush() {
    if (thread_.joinable()) {
        std::unique_lock<std::mutex> lock(mutex_);
        written_.wait(lock, [this] { return !pending_; });
    }
    return !Failed();
}

void BackgroundFileWriter::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        handed_.wait(lock, [this] { return pending_ || stopping_; });
        if (stopping_) return;
        const std::vector<uint8_t>& buffer = buffers_[pendingIndex_];
        const uint32_t count = pendingCount_;
        lock.unlock();
        const bool ok = file_.Write(buffer.data(), count);
        lock.lock();
        if (!ok) failed_.store(true, std::memory_order_release);
        pending_ = false;
        written_.notify_one();
        // After a failure nothing more is written; the receiver sees it at
        // its next check and ends the transfer.
        if (!ok) return;
    }
}

}  // namespace kv
