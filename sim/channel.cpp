/*
 * Base for the simulator's transports, with one 64 KiB buffer between the derived class's Fill and
 * the callers. A new Fill happens only when begin_..end_ holds no unread bytes, so reads of any
 * size are served from one transport read. Each filled chunk is logged once under logName_.
 */
#include "channel.h"

#include <algorithm>
#include <cstring>

namespace kv::sim {

Channel::Channel(const char* logName, WireLog& log)
    : buffer_(kBufferBytes), logName_(logName), log_(log) {}

Io Channel::ReadSome(uint8_t* buffer, size_t max, size_t& got, const TimeLimit& limit) {
    got = 0;
    if (max == 0) return Io::kOk;
    // Refilling only when empty keeps UnreadByte valid, because the byte it gives back is still in
    // the buffer.
    if (begin_ == end_) {
        size_t filled = 0;
        const Io r = Fill(buffer_.data(), buffer_.size(), filled, limit);
        if (r != Io::kOk) return r;
        log_.Record(logName_, buffer_.data(), filled);
        begin_ = 0;
        end_ = filled;
        // An empty fill is reported as kTimeout, so kOk with max > 0 always comes with at least
        // one byte.
        if (filled == 0) return Io::kTimeout;  // an empty datagram brings nothing
    }
    got = std::min(max, end_ - begin_);
    std::memcpy(buffer, buffer_.data() + begin_, got);
    begin_ += got;
    return Io::kOk;
}

Io Channel::ReadExact(uint8_t* buffer, size_t count, uint32_t timeoutMs) {
    // One limit covers the whole call. kTimeout is retried until that limit has passed, so empty
    // datagrams do not end the read early.
    const TimeLimit limit(timeoutMs);
    size_t done = 0;
    while (done < count) {
        size_t got = 0;
        const Io r = ReadSome(buffer + done, count - done, got, limit);
        if (r == Io::kTimeout && !limit.Passed()) continue;
        if (r != Io::kOk) return r;
        done += got;
    }
    return Io::kOk;
}

Io Channel::ReadByte(uint8_t& byte, uint32_t timeoutMs) {
    return ReadExact(&byte, 1, timeoutMs);
}

Io Channel::DrainUntilQuiet(uint32_t quietMs) {
    uint8_t scratch[1024];
    for (;;) {
        size_t got = 0;
        // Each round gets a fresh limit, so the drain ends only after quietMs with no data; a
        // steady stream keeps it looping.
        const Io r = ReadSome(scratch, sizeof scratch, got, TimeLimit(quietMs));
        if (r == Io::kTimeout) return Io::kOk;
        if (r != Io::kOk) return r;
    }
}

}  // namespace kv::sim
