// Wide and 8-bit text: UTF-8 both ways, and bytes that are not UTF-8
// survive a round trip unchanged (file names, device replies).
#include <gtest/gtest.h>

#include "os.h"

namespace kv {
namespace {

TEST(TextConversion, Utf8RoundTrips) {
    const std::wstring wide = L"#fs -o send -f \\images\\\u00e9t\u00e9 \u20ac \U0001F600.bin";
    const std::string narrow = ToNarrow(wide);
    EXPECT_EQ(narrow,
              "#fs -o send -f \\images\\\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80.bin");
    EXPECT_EQ(ToWide(narrow), wide);
}

TEST(TextConversion, InvalidBytesSurviveARoundTrip) {
    const std::string cases[] = {
        std::string("\xff\xfe ok", 5),  // bytes that never start UTF-8
        "caf\xe9",                      // a Latin-1 name
        "\xe2\x82",                     // a sequence cut short
        "\xc0\xaf",                     // an overlong form
        "\xed\xa0\x80",                 // an encoded surrogate
        std::string("a\0b", 3),
    };
    for (const std::string& bytes : cases) {
        EXPECT_EQ(ToNarrow(ToWide(bytes)), bytes);
    }
}

}  // namespace
}  // namespace kv
