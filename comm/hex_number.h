// The hexadecimal numbers in the device's direct01 replies.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv {

// Reads an unsigned hexadecimal number: leading blanks (white space) are
// skipped, an optional "0x" or "0X" prefix is allowed, digits of either
// case are read up to the first character that is not one. No digits
// give 0. A value beyond 32 bits reads as 0xFFFFFFFF, as the C library's
// conversion to a 32-bit unsigned long gives it.
uint32_t ReadHexNumber(std::string_view text);

}  // namespace kv
