#include "path.h"

namespace kv {

bool SplitPath(const std::wstring& path, PathParts& parts) {
    parts = PathParts{};
    // No drive letters here: a path begins with its directory.
    const size_t lastSep = path.find_last_of(L"\\/");
    const size_t nameStart = lastSep == std::wstring::npos ? 0 : lastSep + 1;
    parts.dir = path.substr(0, nameStart);
    const std::wstring last = path.substr(nameStart);
    const size_t dot = last.find_last_of(L'.');
    parts.name = dot == std::wstring::npos ? last : last.substr(0, dot);
    parts.ext = dot == std::wstring::npos ? L"" : last.substr(dot);
    return parts.dir.size() <= kMaxPathComponent && parts.name.size() <= kMaxPathComponent &&
           parts.ext.size() <= kMaxPathComponent;
}

bool JoinLocalPath(const PathParts& parts, std::wstring& path) {
    // A destination written with "\" (as on the device) still names a local
    // folder: every separator becomes "/".
    std::wstring dir = parts.drive + parts.dir;
    for (wchar_t& ch : dir) {
        if (ch == L'\\') ch = L'/';
    }
    if (!dir.empty() && dir.back() != L'/') dir.push_back(L'/');
    std::wstring joined = dir + parts.name;
    if (!parts.ext.empty()) joined += (parts.ext[0] == L'.' ? L"" : L".") + parts.ext;
    if (joined.size() > kMaxPath) return false;
    path = std::move(joined);
    return true;
}

}  // namespace kv
