// Splitting and joining local paths: the parts of an accepted path put
// together give the path back, each within its limit; a joined path never
// passes the total limit and splits again into the same name and
// extension.
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "path.h"

namespace {

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::Input in(data, size);
    const std::wstring path = in.WideText(700);
    kv::PathParts parts;
    if (!kv::SplitPath(path, parts)) return 0;
    KV_FUZZ_CHECK(parts.drive + parts.dir + parts.name + parts.ext == path);
    KV_FUZZ_CHECK(parts.dir.size() <= kv::kMaxPathComponent &&
                  parts.name.size() <= kv::kMaxPathComponent &&
                  parts.ext.size() <= kv::kMaxPathComponent);
    KV_FUZZ_CHECK(parts.dir.empty() || IsSeparator(parts.dir.back()));
    for (wchar_t c : parts.name + parts.ext) KV_FUZZ_CHECK(!IsSeparator(c));
    KV_FUZZ_CHECK(parts.ext.empty() || parts.ext[0] == L'.');
    KV_FUZZ_CHECK(parts.name.find(L'.') == std::wstring::npos || !parts.ext.empty());

    std::wstring joined;
    if (!kv::JoinLocalPath(parts, joined)) return 0;
    KV_FUZZ_CHECK(joined.size() <= kv::kMaxPath);
    // Every separator of the folder became "/"; name and extension have none.
    KV_FUZZ_CHECK(joined.find(L'\\') == std::wstring::npos);
    kv::PathParts again;
    KV_FUZZ_CHECK(kv::SplitPath(joined, again));
    KV_FUZZ_CHECK(again.name == parts.name && again.ext == parts.ext);
    return 0;
}
