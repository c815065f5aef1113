// "-timeout" and "-force": any text parses without fault; a number written
// with blanks, a sign, leading zeros and a tail reads as its value (negated
// modulo 2^32, or 4294967295 when too large); "-force" accepts exactly
// TRUE and FALSE in any ASCII letter case, and nothing.
#include <cstdint>
#include <cwctype>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "options.h"

namespace {

bool EqualsAsciiNoCase(std::wstring_view text, std::wstring_view upper) {
    if (text.size() != upper.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        if (c != upper[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::Input in(data, size);
    const uint8_t form = in.Byte();
    const std::wstring digits = [&] {
        std::wstring d;
        for (int n = in.Byte() % 24; n > 0; --n)
            d.push_back(static_cast<wchar_t>(L'0' + in.Byte() % 10));
        return d;
    }();
    const std::wstring raw = in.WideText(64);

    kv::cli::ParseTimeout(raw);
    bool valid = false;
    const bool force = kv::cli::ParseForce(raw, valid);
    const bool isTrue = EqualsAsciiNoCase(raw, L"TRUE");
    const bool isFalse = raw.empty() || EqualsAsciiNoCase(raw, L"FALSE");
    if (isTrue || isFalse) KV_FUZZ_CHECK(valid && force == isTrue);
    if (valid) KV_FUZZ_CHECK(!force || isTrue);

    // A number in one of the accepted forms.
    std::wstring text;
    static const wchar_t kBlanks[] = L" \t\n\v\f\r";
    for (int i = 0; i < (form & 3); ++i) text.push_back(kBlanks[(form >> 2) % 6]);
    const bool negative = (form & 0x30) == 0x10;
    if ((form & 0x30) == 0x10) text.push_back(L'-');
    if ((form & 0x30) == 0x20) text.push_back(L'+');
    text += digits;
    if (form & 0x40) text += L"ms";
    if (text.empty()) return 0;  // the absent option: the default, tested elsewhere
    uint64_t value = 0;
    bool tooLarge = false;
    for (wchar_t d : digits) {
        value = value * 10 + static_cast<uint64_t>(d - L'0');
        if (value > 0xFFFFFFFFu) tooLarge = true, value = 0xFFFFFFFFu;
    }
    const uint32_t expected =
        tooLarge ? 0xFFFFFFFFu
                 : (negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value));
    KV_FUZZ_CHECK(kv::cli::ParseTimeout(text) == expected);
    return 0;
}
