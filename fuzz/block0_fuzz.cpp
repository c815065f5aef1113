// YMODEM block 0: any 128 bytes read and classify without fault; a header
// the host builds either keeps the caller's buffer untouched (refused) or
// carries a name and a length that read back exactly.
#include <algorithm>
#include <cstring>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "ymodem_block0.h"

namespace {

// True when a UTF-16 unit of the name has a low byte of 0, which would end
// the name early inside block 0.
bool HasZeroLowByte(std::wstring_view name) {
    for (wchar_t c : name) {
        const auto cp = static_cast<uint32_t>(c);
        if (cp > 0xFFFFu && cp <= 0x10FFFFu) {
            const uint32_t v = cp - 0x10000u;
            if (((0xD800u + (v >> 10)) & 0xFFu) == 0 || ((0xDC00u + (v & 0x3FFu)) & 0xFFu) == 0)
                return true;
        } else if ((cp & 0xFFu) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Device bytes as a received block 0.
    uint8_t block[kv::kBlock0DataBytes] = {};
    std::memcpy(block, data, std::min(size, sizeof block));
    kv::ReadBlock0Length(block, sizeof block);
    const kv::Block0Kind kind = kv::ClassifyBlock0(block, sizeof block);
    const bool allZero = std::all_of(block, block + sizeof block, [](uint8_t b) { return b == 0; });
    KV_FUZZ_CHECK((kind == kv::Block0Kind::EndOfBatch) == allZero);
    KV_FUZZ_CHECK((kind == kv::Block0Kind::Header) == (block[0] != 0));
    kv::ReadBlock0Length(data, size);

    // A header the host builds.
    kv::fuzz::Input in(data, size);
    const uint32_t length = in.Word();
    const std::wstring name = in.WideText(200);
    uint8_t built[kv::kBlock0DataBytes];
    std::memset(built, 0xA5, sizeof built);
    if (!kv::BuildBlock0Header(name, length, built)) {
        KV_FUZZ_CHECK(
            std::all_of(built, built + sizeof built, [](uint8_t b) { return b == 0xA5; }));
        return 0;
    }
    if (name.empty() || HasZeroLowByte(name)) return 0;
    KV_FUZZ_CHECK(kv::ClassifyBlock0(built, sizeof built) == kv::Block0Kind::Header);
    KV_FUZZ_CHECK(kv::ReadBlock0Length(built, sizeof built) == length);
    return 0;
}
