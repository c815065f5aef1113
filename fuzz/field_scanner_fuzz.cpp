// The field scanner over any text and delimiter set: it always ends, every
// field is a non-empty run of the text without delimiters, and together
// the fields are the text with its delimiters taken out.
#include "field_scanner.h"
#include "fuzz_check.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::Input in(data, size);
    const std::wstring delimiters = in.WideText(in.Byte() % 4);
    const std::wstring text = in.WideText(4096);

    size_t pos = 0;
    std::wstring joined;
    size_t calls = 0;
    for (;;) {
        const size_t before = pos;
        const std::wstring field = kv::ScanField(text, delimiters, pos);
        KV_FUZZ_CHECK(++calls <= text.size() + 2);
        if (field.empty()) {
            KV_FUZZ_CHECK(pos == kv::kScanEnd);
            break;
        }
        KV_FUZZ_CHECK(pos > before && (pos <= text.size() + 1));
        KV_FUZZ_CHECK(text.find(field, before) != std::wstring::npos);
        KV_FUZZ_CHECK(field.find_first_of(delimiters) == std::wstring::npos || delimiters.empty());
        joined += field;
    }
    std::wstring expected;
    for (wchar_t c : text) {
        if (delimiters.find(c) == std::wstring::npos) expected.push_back(c);
    }
    KV_FUZZ_CHECK(joined == (delimiters.empty() ? text : expected));
    return 0;
}
