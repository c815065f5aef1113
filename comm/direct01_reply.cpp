/*
 * Waits for the device's final reply to a direct01 control line and reads the hexadecimal number
 * in it, which is the length or CRC that the transfers check.
 */
#include "direct01_reply.h"

#include <string_view>

#include "deadline.h"
#include "hex_number.h"
#include "qz_cli.h"
#include "reply_frame.h"

namespace kv {

char AwaitFinalReply(CQZ_CLI& c, uint8_t* buffer, int32_t capacity) {
    const Deadline deadline(kDirect01ReplyWindowMs);
    for (;;) {
        if (c.GetFrame(buffer, capacity, 0) != 0) return 0;
        if (IsFinalFrame(buffer, capacity)) return FrameMarker(buffer, capacity);
        // The deadline is checked only after a frame that was not final, so a final frame that
        // arrives late still counts.
        if (deadline.Passed()) return 0;
    }
}

uint32_t ReplyNumber(const uint8_t* buffer, int32_t capacity) {
    const size_t length = FrameTextLength(buffer, capacity);
    if (length == 0) return 0;
    return ReadHexNumber(std::string_view(reinterpret_cast<const char*>(buffer) + 1, length - 1));
}

}  // namespace kv
