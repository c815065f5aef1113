/*
 * Splits a path into drive, folder, name and extension, and joins such parts back into one path,
 * checking each part and the whole against the transfers' length limits.
 */
#include "path.h"

namespace kv {

bool SplitPathAs(PathStyle style, const std::wstring& path, PathParts& parts) {
    parts = PathParts{};
    // A drive is any character followed by ':' at the very start.
    size_t start = 0;
    if (style == PathStyle::Windows && path.size() >= 2 && path[1] == L':') {
        parts.drive = path.substr(0, 2);
        start = 2;
    }
    // Example in Windows style: "C:\dir\file.tar.gz" gives drive "C:", dir "\dir\", name
    // "file.tar" and ext ".gz". A separator inside the drive ("/:x") falls before `start` and is
    // ignored.
    const size_t lastSep = path.find_last_of(L"\\/");
    const size_t nameStart = lastSep == std::wstring::npos || lastSep < start ? start : lastSep + 1;
    parts.dir = path.substr(start, nameStart - start);
    const std::wstring last = path.substr(nameStart);
    const size_t dot = last.find_last_of(L'.');
    parts.name = dot == std::wstring::npos ? last : last.substr(0, dot);
    parts.ext = dot == std::wstring::npos ? L"" : last.substr(dot);
    return parts.dir.size() <= kMaxPathComponent && parts.name.size() <= kMaxPathComponent &&
           parts.ext.size() <= kMaxPathComponent;
}

bool JoinLocalPathAs(PathStyle style, const PathParts& parts, std::wstring& path) {
    const wchar_t separator = style == PathStyle::Windows ? L'\\' : L'/';
    std::wstring dir = parts.dir;
    if (style == PathStyle::Posix) {
        // A destination written with "\" (as on the device) still names a
        // local folder: every separator becomes "/".
        dir = parts.drive + dir;
        for (wchar_t& ch : dir) {
            if (ch == L'\\') ch = L'/';
        }
    }
    if (!dir.empty() && dir.back() != L'/' && dir.back() != L'\\') dir.push_back(separator);
    std::wstring joined = (style == PathStyle::Windows ? parts.drive : L"") + dir + parts.name;
    // An extension given without its dot gets one, so "txt" and ".txt" both yield "name.txt".
    if (!parts.ext.empty()) joined += (parts.ext[0] == L'.' ? L"" : L".") + parts.ext;
    if (joined.size() > kMaxPath) return false;
    path = std::move(joined);
    return true;
}

}  // namespace kv
