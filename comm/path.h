// Splitting and joining local paths, with the length limits of the
// transfers: 2 characters of drive, 255 of directory, name and extension,
// 259 in all.
#pragma once

#include <string>

namespace kv {

struct PathParts {
    std::wstring drive;  // "C:" where the platform has drive letters
    std::wstring dir;    // up to and including the last separator
    std::wstring name;   // the last component without its extension
    std::wstring ext;    // from the last '.' of the last component
};

constexpr size_t kMaxPathComponent = 255;
constexpr size_t kMaxPath = 259;

// The two ways local paths are written. POSIX: no drive letters, joined
// with "/" (a "\" in the folder becomes "/"). Windows: a leading "X:" is
// the drive, joined with "\".
enum class PathStyle { Posix, Windows };

// The style of the platform the program runs on.
PathStyle NativePathStyle();

// Splits `path`; both "\" and "/" separate components. False when a part
// exceeds its limit.
bool SplitPathAs(PathStyle style, const std::wstring& path, PathParts& parts);

// Joins drive, directory, name and extension into a local path, with a
// separator after the directory when it has none. False when the result
// would exceed kMaxPath.
bool JoinLocalPathAs(PathStyle style, const PathParts& parts, std::wstring& path);

// The two above in the platform's own style.
inline bool SplitPath(const std::wstring& path, PathParts& parts) {
    return SplitPathAs(NativePathStyle(), path, parts);
}
inline bool JoinLocalPath(const PathParts& parts, std::wstring& path) {
    return JoinLocalPathAs(NativePathStyle(), parts, path);
}

}  // namespace kv
