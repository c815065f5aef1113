// The hexadecimal numbers of direct01 replies.
#include "hex_number.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ReadHexNumber, ReadsTheDeviceForms) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"cbf43926>", 0xCBF43926u},
        {"CBF43926>", 0xCBF43926u},  // upper case
        {"0xcbf43926>", 0xCBF43926u},
        {"0XCbF43926", 0xCBF43926u},
        {" \t 0x1a>", 0x1Au},                // leading blanks
        {"00000000ffffffff>", 0xFFFFFFFFu},  // leading zeros do not overflow
        {"0001000>", 0x1000u},
        {"12 34>", 0x12u},  // stops at the first non-digit
        {"1g>", 1u},
        {">", 0u},  // no digits
        {"", 0u},
        {"0x>", 0u},  // a bare prefix is the digit 0
        {"0xg", 0u},
        {"-1>", 0u},                  // no sign
        {"123456789>", 0xFFFFFFFFu},  // beyond 32 bits
    };
    for (const auto& c : cases) EXPECT_EQ(ReadHexNumber(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace kv
