#include "ymodem_block0.h"

#include <algorithm>
#include <cstring>

namespace kv {
namespace {

// Appends the low 8 bits of each UTF-16 unit of `c` to `out`; false when
// `out` would pass `end`. A character beyond the first plane takes two
// units, as it does on the wire of a UTF-16 host.
bool PutNameChar(wchar_t c, uint8_t*& out, const uint8_t* end) {
    const auto cp = static_cast<uint32_t>(c);
    if (cp > 0xFFFFu && cp <= 0x10FFFFu) {
        if (end - out < 2) return false;
        const uint32_t v = cp - 0x10000u;
        *out++ = static_cast<uint8_t>((0xD800u + (v >> 10)) & 0xFFu);
        *out++ = static_cast<uint8_t>((0xDC00u + (v & 0x3FFu)) & 0xFFu);
        return true;
    }
    if (out == end) return false;
    *out++ = static_cast<uint8_t>(cp & 0xFFu);
    return true;
}

}  // namespace

bool BuildBlock0Header(std::wstring_view fileName, uint32_t totalSize, uint8_t* data) {
    uint8_t field[kBlock0DataBytes] = {};
    uint8_t* out = field;
    // Name, its 0 byte, the digits and their 0 byte must all fit.
    const uint8_t* end = field + kBlock0DataBytes;
    for (wchar_t c : fileName) {
        if (!PutNameChar(c, out, end)) return false;
    }
    char digits[16];
    size_t count = 0;
    uint32_t rest = totalSize;
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (static_cast<size_t>(end - out) < 1 + count + 1) return false;
    *out++ = 0;
    while (count > 0) *out++ = static_cast<uint8_t>(digits[--count]);
    std::memcpy(data, field, kBlock0DataBytes);
    return true;
}

uint32_t ReadBlock0Length(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    const uint8_t* p = std::find(data, end, uint8_t{0});
    if (p == end) return 0;
    ++p;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    uint64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(value);
}

Block0Kind ClassifyBlock0(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] != 0) return Block0Kind::Header;
    const bool allZero = std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
    return allZero ? Block0Kind::EndOfBatch : Block0Kind::Malformed;
}

}  // namespace kv
