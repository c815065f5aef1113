// Text conversion between the wire's 8-bit text and wide text: any bytes
// survive the way to wide text and back unchanged; any Unicode scalar
// value survives the way to UTF-8 and back.
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "os.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    KV_FUZZ_CHECK(kv::ToNarrow(kv::ToWide(bytes)) == bytes);

    kv::fuzz::Input in(data, size);
    std::wstring scalars = in.WideText(4096);
    std::wstring kept;
    for (wchar_t c : scalars) {
        const auto cp = static_cast<uint32_t>(c);
        if (cp <= 0x10FFFFu && (cp < 0xD800u || cp > 0xDFFFu)) kept.push_back(c);
    }
    KV_FUZZ_CHECK(kv::ToWide(kv::ToNarrow(kept)) == kept);
    kv::ToNarrow(scalars);
    return 0;
}
