/*
 * Tests what a file transfer inspects: the package magic at a header's start, whether a device
 * reply spells the header's 16-byte digest in hexadecimal, and the device identity by the start of
 * its reply. Every comparison ignores letter case.
 */
#include "package_header.h"

#include <cctype>
#include <cstring>

namespace kv {
namespace {

bool StartsWithNoCase(const char* text, const char* prefix) {
    const size_t n = strlen(prefix);
    // strnlen stops at the text's terminator, so a text shorter than the prefix fails here before
    // the loop could read past its end.
    if (strnlen(text, n) < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

}  // namespace

bool IsPackageHeader(const uint8_t* header, size_t length) {
    return length >= 3 && header[0] == '.' && std::toupper(header[1]) == 'Q' &&
           std::toupper(header[2]) == 'Z';
}

bool DigestMatches(const uint8_t* header, size_t length, const char* reply) {
    if (length < kDigestOffset + kDigestSize) return false;
    static const char kHex[] = "0123456789abcdef";
    const size_t replyLength = strlen(reply);
    if (replyLength < 1 + 2 * kDigestSize) return false;
    for (size_t i = 0; i < kDigestSize; ++i) {
        const uint8_t byte = header[kDigestOffset + i];
        const char hi =
            static_cast<char>(std::tolower(static_cast<unsigned char>(reply[1 + 2 * i])));
        const char lo =
            static_cast<char>(std::tolower(static_cast<unsigned char>(reply[2 + 2 * i])));
        // Digit pairs start after the reply's first character: byte 0x3A at digest position 0
        // needs reply[1] to be '3' and reply[2] to be 'a' or 'A'.
        if (hi != kHex[byte >> 4] || lo != kHex[byte & 0x0F]) return false;
    }
    return true;
}

bool IsRarore01Core(const char* identityReply) {
    return StartsWithNoCase(identityReply, "\"rarore01");
}

bool IsOldLanDevice(const char* identityReply) {
    return StartsWithNoCase(identityReply, "\"voduro01\",\"(c) Vornakite\",\"11") ||
           StartsWithNoCase(identityReply, "\"voduro01\",\"(c) Vornakite\",\"01");
}

}  // namespace kv
