// The hexadecimal number reader of the direct01 replies: any text reads
// without fault, and a number written out in any of the accepted forms
// reads back as itself.
#include <cstdio>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "hex_number.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::ReadHexNumber(std::string_view(reinterpret_cast<const char*>(data), size));

    kv::fuzz::Input in(data, size);
    const uint32_t value = in.Word();
    const uint8_t form = in.Byte();
    std::string text;
    static const char kBlanks[] = " \t\n\v\f\r";
    for (int i = 0; i < (form & 3); ++i) text += kBlanks[((form >> 2) + i) % 6];
    if (form & 0x20) text += (form & 0x40) ? "0X" : "0x";
    text += std::string(in.Byte() % 4, '0');
    char digits[16];
    std::snprintf(digits, sizeof digits, (form & 0x80) ? "%X" : "%x", value);
    text += digits;
    // Whatever follows the digits ends the number, unless it is a digit
    // (or an "x" that turns a lone "0" into a prefix).
    const std::string tail = in.Text(8);
    const bool tailIsDigit =
        !tail.empty() &&
        std::string_view("0123456789abcdefABCDEFxX").find(tail[0]) != std::string::npos;
    text += tail;
    const uint32_t read = kv::ReadHexNumber(text);
    if (!tailIsDigit) KV_FUZZ_CHECK(read == value);
    // More digits only make the number larger, up to the 32-bit ceiling.
    if (tailIsDigit) KV_FUZZ_CHECK(read >= value || read == 0xFFFFFFFFu);
    return 0;
}
