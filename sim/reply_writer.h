// Writes the device's reply frames: the frame text (ending with its marker,
// '*', '>' or '!') and a line feed. Two fault switches change how frames
// reach the wire: split (a few bytes per write, with pauses, so that TCP
// carries them in separate segments) and coalesce (all frames of one reply
// in one write, when the reply ends).
#pragma once

#include <string>
#include <string_view>

#include "channel.h"
#include "faults.h"

namespace kv::sim {

class ReplyWriter {
  public:
    ReplyWriter(Channel& channel, const Faults& faults) : channel_(channel), faults_(faults) {}

    Io Frame(std::string_view text);
    // Ends a reply: sends frames held back for coalescing.
    Io Finish();

  private:
    Io Send(const std::string& bytes);

    static constexpr size_t kSplitPieceBytes = 3;
    static constexpr uint64_t kSplitPauseMicros = 20000;
    Channel& channel_;
    const Faults& faults_;
    std::string held_;
};

}  // namespace kv::sim
