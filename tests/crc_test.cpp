// The table-driven CRCs against their check values and a bit-wise reference.
#include <gtest/gtest.h>

#include <string_view>

#include "block_line.h"
#include "crc16.h"
#include "crc32.h"

namespace kv {
namespace {

const uint8_t* Bytes(std::string_view s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(Crc, CheckValues) {
    EXPECT_EQ(Crc16Xmodem(Bytes("123456789"), 9), 0x31C3);
    EXPECT_EQ(Crc32(Bytes("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(Crc16Xmodem(nullptr, 0), 0);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    // A block followed by its own CRC, high byte first, leaves a zero register.
    const uint8_t framed[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x31, 0xC3};
    EXPECT_EQ(Crc16Xmodem(framed, sizeof framed), 0);
}

// The sliced loops against the bit-wise definition, at every length around
// the slice widths and at every alignment, whole and fed in two pieces.
TEST(Crc, SlicedLoopsAgreeWithTheBitwiseDefinition) {
    const test::Bytes data = test::RandomBytes(4096 + 64, 7);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length = 0; length < 80; ++length) {
            const uint8_t* p = data.data() + offset;
            ASSERT_EQ(Crc16Xmodem(p, length), test::ReferenceCrc16(p, length))
                << offset << "/" << length;
            ASSERT_EQ(Crc32(p, length), test::ReferenceCrc32(p, length)) << offset << "/" << length;
            const size_t cut = length / 3;
            ASSERT_EQ(Crc16Update(Crc16Update(0, p, cut), p + cut, length - cut),
                      Crc16Xmodem(p, length));
            ASSERT_EQ(~Crc32Update(Crc32Update(kCrc32Initial, p, cut), p + cut, length - cut),
                      Crc32(p, length));
        }
    }
    EXPECT_EQ(Crc16Xmodem(data.data(), 4096), test::ReferenceCrc16(data.data(), 4096));
    EXPECT_EQ(Crc32(data.data(), 4096), test::ReferenceCrc32(data.data(), 4096));
}

}  // namespace
}  // namespace kv
