/*
 * Sends each reply frame with its line feed in one of three ways. Normally it goes at once. Under
 * the coalesce fault it is held until Finish, which must be called once per reply or held frames
 * never go out. Under the split fault it goes out as 3-byte writes spaced 20 ms apart.
 */
#include "reply_writer.h"

#include <algorithm>

#include "waiting.h"

namespace kv::sim {

Io ReplyWriter::Frame(std::string_view text) {
    std::string bytes(text);
    bytes.push_back('\n');
    if (faults_.coalesceFrames) {
        held_ += bytes;
        return Io::kOk;
    }
    return Send(bytes);
}

Io ReplyWriter::Finish() {
    if (held_.empty()) return Io::kOk;
    const std::string bytes = std::move(held_);
    held_.clear();
    return Send(bytes);
}

Io ReplyWriter::Send(const std::string& bytes) {
    if (!faults_.splitReplies) return channel_.Write(bytes);
    for (size_t at = 0; at < bytes.size(); at += kSplitPieceBytes) {
        // A stop during a pause ends the send part-way through the frame.
        if (at > 0 && !PauseMicros(kSplitPauseMicros)) return Io::kStopped;
        const std::string_view piece =
            std::string_view(bytes).substr(at, std::min(kSplitPieceBytes, bytes.size() - at));
        const Io r = channel_.Write(piece);
        if (r != Io::kOk) return r;
    }
    return Io::kOk;
}

}  // namespace kv::sim
