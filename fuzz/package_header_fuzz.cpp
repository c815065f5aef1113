// Package headers, digest replies and identity replies from any bytes:
// nothing is read outside the header or the reply, ".QZ" is recognised in
// any letter case, and a digest matches only when the reply holds exactly
// the header's 16 digest bytes as 32 hexadecimal digits.
#include <cctype>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "package_header.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::Input in(data, size);
    const size_t headerLength = in.Byte() % 64;
    // Exactly sized copies, so a read past either end is caught.
    const std::string headerText = in.Text(headerLength);
    const std::vector<uint8_t> header(headerText.begin(), headerText.end());
    const std::string reply = in.Text(in.Left());
    const char* replyText = reply.c_str();  // ends at its first 0 byte

    const bool package = kv::IsPackageHeader(header.data(), header.size());
    KV_FUZZ_CHECK(package == (header.size() >= 3 && header[0] == '.' &&
                              std::toupper(header[1]) == 'Q' && std::toupper(header[2]) == 'Z'));
    if (kv::DigestMatches(header.data(), header.size(), replyText)) {
        KV_FUZZ_CHECK(header.size() >= kv::kDigestOffset + kv::kDigestSize);
        KV_FUZZ_CHECK(std::strlen(replyText) >= 1 + 2 * kv::kDigestSize);
        for (size_t i = 0; i < kv::kDigestSize; ++i) {
            const int hi = HexValue(replyText[1 + 2 * i]);
            const int lo = HexValue(replyText[2 + 2 * i]);
            KV_FUZZ_CHECK(hi >= 0 && lo >= 0 && (hi << 4 | lo) == header[kv::kDigestOffset + i]);
        }
    }
    kv::IsRarore01Core(replyText);
    kv::IsOldLanDevice(replyText);
    return 0;
}
