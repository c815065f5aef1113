// The device's replies in a direct01 transfer.
#pragma once

#include <cstdint>

#include "reply_frame.h"

namespace kv {

class CQZ_CLI;

// Time allowed for the device's final reply to a control line.
constexpr uint32_t kDirect01ReplyWindowMs = 60000;

// Reads reply frames into `buffer` until one ends with ">" or "!", for at
// most kDirect01ReplyWindowMs (each frame within GetFrame's own limit).
// Returns that frame's marker, or 0 when no final reply came.
char AwaitFinalReply(CQZ_CLI& c, uint8_t* buffer, int32_t capacity);

// The number in a reply: the first character is skipped, the rest read as
// a hexadecimal number.
uint32_t ReplyNumber(const uint8_t* buffer, int32_t capacity);

}  // namespace kv
