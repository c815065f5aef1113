#include "ymodem_block0.h"

#include <algorithm>
#include <cstring>

namespace kv {
namespace {

// Appends the low 8 bits of one UTF-16 unit; false when `out` is at `end`
// or when that byte is 0: a 0 inside the name would end it early, and the
// receiver would read part of the name where the length should be.
bool PutNameUnit(uint32_t unit, uint8_t*& out, const uint8_t* end) {
    const auto byte = static_cast<uint8_t>(unit & 0xFFu);
    if (out == end || byte == 0) return false;
    *out++ = byte;
    return true;
}

// A character beyond the first plane takes two units, as it does on the
// wire of a UTF-16 host.
bool PutNameChar(wchar_t c, uint8_t*& out, const uint8_t* end) {
    const auto cp = static_cast<uint32_t>(c);
    if (cp > 0xFFFFu && cp <= 0x10FFFFu) {
        const uint32_t v = cp - 0x10000u;
        return PutNameUnit(0xD800u + (v >> 10), out, end) &&
               PutNameUnit(0xDC00u + (v & 0x3FFu), out, end);
    }
    return PutNameUnit(cp, out, end);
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

bool ReadBlock0Length(const uint8_t* data, size_t size, uint32_t& length) {
    length = 0;
    const uint8_t* end = data + size;
    const uint8_t* p = std::find(data, end, uint8_t{0});
    if (p == end) return false;
    ++p;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    const uint8_t* digits = p;
    uint64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        if (value <= 0xFFFFFFFFu) value = value * 10 + (*p - '0');
    }
    length = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
    return p != digits;
}

bool Block0Carries(std::wstring_view fileName, uint32_t totalSize) {
    uint8_t probe[kBlock0DataBytes];
    return BuildBlock0Header(fileName, totalSize, probe);
}

uint32_t ReadBlock0Length(const uint8_t* data, size_t size) {
    uint32_t length = 0;
    ReadBlock0Length(data, size, length);
    return length;
}

Block0Kind ClassifyBlock0(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] != 0) return Block0Kind::Header;
    const bool allZero = std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
    return allZero ? Block0Kind::EndOfBatch : Block0Kind::Malformed;
}

}  // namespace kv
