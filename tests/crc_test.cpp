// The table-driven CRCs against their check values and a bit-wise reference.
#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "crc16.h"
#include "crc32.h"
#include "crc32_kernels.h"
#include "reference_data.h"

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

// The folding code against the table code: random lengths from below one
// fold step to several hundred steps, every alignment, random registers (so
// chunks fed one after another are covered), and the check value.
TEST(Crc, CarrylessFoldingAgreesWithTheTableCode) {
    if (!Crc32CarrylessAvailable()) GTEST_SKIP() << "no carry-less multiplication here";
    EXPECT_EQ(~Crc32UpdateCarryless(kCrc32Initial, Bytes("123456789"), 9), 0xCBF43926u);
    const test::Bytes zeros(4096, 0);
    EXPECT_EQ(Crc32UpdateCarryless(0, zeros.data(), zeros.size()), 0u);
    EXPECT_EQ(~Crc32UpdateCarryless(kCrc32Initial, zeros.data(), zeros.size()),
              test::ReferenceCrc32(zeros.data(), zeros.size()));

    const test::Bytes data = test::RandomBytes(70000, 11);
    std::mt19937 random(5);
    std::uniform_int_distribution<size_t> offsets(0, 63);
    std::uniform_int_distribution<size_t> shortLengths(0, 300);
    std::uniform_int_distribution<size_t> longLengths(0, data.size() - 64);
    for (int i = 0; i < 2000; ++i) {
        const size_t offset = offsets(random);
        const size_t length = i % 4 == 0 ? longLengths(random) : shortLengths(random);
        const auto crc = static_cast<uint32_t>(random());
        const uint8_t* p = data.data() + offset;
        ASSERT_EQ(Crc32UpdateCarryless(crc, p, length), Crc32UpdateTable(crc, p, length))
            << "offset " << offset << ", length " << length << ", register " << crc;
    }
    EXPECT_EQ(Crc32(data.data(), data.size()), test::ReferenceCrc32(data.data(), data.size()));
}

}  // namespace
}  // namespace kv
