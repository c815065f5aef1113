#include "direct01_reply.h"

#include <cstring>
#include <string_view>

#include "deadline.h"
#include "hex_number.h"
#include "qz_cli.h"

namespace kv {
namespace {

size_t TextLength(const uint8_t* buffer, int32_t capacity) {
    return capacity > 0
               ? strnlen(reinterpret_cast<const char*>(buffer), static_cast<size_t>(capacity))
               : 0;
}

}  // namespace

char AwaitFinalReply(CQZ_CLI& c, uint8_t* buffer, int32_t capacity) {
    const Deadline deadline(kDirect01ReplyWindowMs);
    for (;;) {
        if (c.GetFrame(buffer, capacity, 0) != 0) return 0;
        const char marker = FrameMarker(buffer, capacity);
        if (marker == '>' || marker == '!') return marker;
        if (deadline.Passed()) return 0;
    }
}

char FrameMarker(const uint8_t* buffer, int32_t capacity) {
    const size_t length = TextLength(buffer, capacity);
    return length > 0 ? static_cast<char>(buffer[length - 1]) : 0;
}

uint32_t ReplyNumber(const uint8_t* buffer, int32_t capacity) {
    const size_t length = TextLength(buffer, capacity);
    if (length == 0) return 0;
    return ReadHexNumber(std::string_view(reinterpret_cast<const char*>(buffer) + 1, length - 1));
}

}  // namespace kv
