// Building and reading YMODEM block 0.
#include "ymodem_block0.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

std::string Field(const uint8_t* data) {
    return std::string(data, data + kBlock0DataBytes);
}

std::string Expected(const std::string& name, const std::string& digits) {
    std::string s = name + '\0' + digits;
    s.resize(kBlock0DataBytes, '\0');
    return s;
}

TEST(Block0, HoldsNameZeroAndUnsignedDecimalLength) {
    const struct {
        const wchar_t* name;
        uint32_t length;
        std::string field;
    } cases[] = {
        {L"test.bin", 1234, Expected("test.bin", "1234")},
        {L"empty.bin", 0, Expected("empty.bin", "0")},
        // 2^31 and above go out unsigned, never with a minus sign.
        {L"big.bin", 0x80000000u, Expected("big.bin", "2147483648")},
        {L"max.bin", 0xFFFFFFFFu, Expected("max.bin", "4294967295")},
        // One byte per UTF-16 unit, its low 8 bits: a non-ASCII letter, a
        // raw byte kept from the 8-bit side, a character of two units.
        {L"\u00e9.bin", 1, Expected("\xe9.bin", "1")},
        {L"a\xdc81.bin", 1, Expected("a\x81.bin", "1")},
        {L"\U0001F601", 2, Expected("\x3d\x01", "2")},
    };
    for (const auto& c : cases) {
        uint8_t data[kBlock0DataBytes];
        ASSERT_TRUE(BuildBlock0Header(c.name, c.length, data)) << c.length;
        EXPECT_EQ(Field(data), c.field) << c.length;
        EXPECT_EQ(ReadBlock0Length(data, sizeof data), c.length);
        EXPECT_EQ(ClassifyBlock0(data, sizeof data), Block0Kind::Header);
    }
}

// Name, 0 byte, digits and a closing 0 byte must fit in 128 bytes; a name
// that does not is refused and nothing is written.
TEST(Block0, RefusesANameThatDoesNotFit) {
    const struct {
        size_t nameLength;
        uint32_t length;
        bool fits;
    } cases[] = {
        {125, 0, true},  {126, 0, false}, {116, 4294967295u, true}, {117, 4294967295u, false},
        {200, 1, false}, {0, 5, true},
    };
    for (const auto& c : cases) {
        uint8_t data[kBlock0DataBytes];
        std::fill(std::begin(data), std::end(data), 0xEE);
        const bool built = BuildBlock0Header(std::wstring(c.nameLength, L'n'), c.length, data);
        EXPECT_EQ(built, c.fits) << c.nameLength << "/" << c.length;
        if (built) {
            EXPECT_EQ(data[kBlock0DataBytes - 1], 0);
        } else {
            EXPECT_EQ(data[0], 0xEE) << "written although refused";
        }
    }
    // A character of two UTF-16 units takes two bytes (one wchar_t on
    // POSIX, a surrogate pair on Windows).
    const auto repeated = [](size_t times) {
        std::wstring text;
        for (size_t i = 0; i < times; ++i) text += L"\U0001F601";
        return text;
    };
    uint8_t data[kBlock0DataBytes];
    EXPECT_TRUE(BuildBlock0Header(repeated(62) + L"a", 0, data));
    EXPECT_FALSE(BuildBlock0Header(repeated(63), 0, data));
}

// A UTF-16 unit whose low byte is 0 would put a 0 inside the name: the
// receiver would end the name there and read no length. Such a name is
// refused like one that does not fit.
TEST(Block0, RefusesANameWithAZeroLowByte) {
    const struct {
        const wchar_t* name;
        bool carried;
    } cases[] = {
        {L"\u0100.bin", false},      // "A" with macron
        {L"x\u4E00.bin", false},     // a CJK ideograph
        {L"\U0001F600.bin", false},  // its second surrogate is 0xDE00
        {L"\U00010000.bin", false},  // its first surrogate is 0xD800
        {L"\u0101.bin", true},      {L"\u4E01.bin", true}, {L"\U0001F601.bin", true},
    };
    for (const auto& c : cases) {
        uint8_t data[kBlock0DataBytes];
        std::fill(std::begin(data), std::end(data), 0xEE);
        EXPECT_EQ(BuildBlock0Header(c.name, 1500, data), c.carried) << c.name;
        EXPECT_EQ(Block0Carries(c.name, 1500), c.carried) << c.name;
        if (!c.carried) {
            EXPECT_EQ(data[0], 0xEE) << "written although refused";
        }
    }
}

// The receiver refuses a header whose length field holds no digit.
TEST(Block0, TellsWhetherTheLengthFieldHoldsADigit) {
    const struct {
        std::string field;
        bool hasLength;
        uint32_t length;
    } cases[] = {
        {std::string("a.bin\0"
                     "12",
                     8),
         true, 12},
        {std::string("a.bin\0"
                     " 0",
                     8),
         true, 0},
        {std::string("a.bin\0"
                     "99999999999",
                     17),
         true, 0xFFFFFFFFu},
        {std::string("a.bin\0", 6), false, 0},
        {std::string("a.bin\0"
                     "  ",
                     8),
         false, 0},
        {std::string("a.bin\0"
                     "x1",
                     8),
         false, 0},
        {std::string("a.bin\0"
                     "-5",
                     8),
         false, 0},
    };
    for (const auto& c : cases) {
        std::string f = c.field;
        f.resize(kBlock0DataBytes, '\0');
        uint32_t length = 77;
        EXPECT_EQ(ReadBlock0Length(reinterpret_cast<const uint8_t*>(f.data()), f.size(), length),
                  c.hasLength)
            << c.field;
        EXPECT_EQ(length, c.length) << c.field;
    }
}

TEST(Block0, ReadsTheLengthAsTheReceiverDoes) {
    const struct {
        std::string field;
        uint32_t length;
    } cases[] = {
        {std::string("a.bin\0"
                     "1025 13640712 100644",
                     26),
         1025},  // fields after the length
        {std::string("a.bin\0"
                     "  77",
                     10),
         77},  // leading blanks
        {std::string("a.bin\0"
                     "x1",
                     8),
         0},
        {std::string("a.bin\0"
                     "99999999999",
                     17),
         0xFFFFFFFFu},
        {std::string("no zero byte at all"), 0},
    };
    for (const auto& c : cases) {
        std::string f = c.field;
        if (f.size() < kBlock0DataBytes && f != "no zero byte at all")
            f.resize(kBlock0DataBytes, '\0');
        EXPECT_EQ(ReadBlock0Length(reinterpret_cast<const uint8_t*>(f.data()), f.size()), c.length)
            << c.field;
    }
}

TEST(Block0, TellsHeaderEndOfBatchAndMalformed) {
    uint8_t data[1024] = {};
    EXPECT_EQ(ClassifyBlock0(data, 128), Block0Kind::EndOfBatch);
    EXPECT_EQ(ClassifyBlock0(data, 1024), Block0Kind::EndOfBatch);
    data[126] = 0x30;  // a non-zero byte late in an otherwise empty block
    EXPECT_EQ(ClassifyBlock0(data, 128), Block0Kind::Malformed);
    data[126] = 0;
    data[1023] = 1;
    EXPECT_EQ(ClassifyBlock0(data, 1024), Block0Kind::Malformed);
    data[0] = 'a';
    EXPECT_EQ(ClassifyBlock0(data, 128), Block0Kind::Header);
}

}  // namespace
}  // namespace kv
