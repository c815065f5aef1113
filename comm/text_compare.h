// Comparing texts without regard to letter case.
#pragma once

#include <string_view>

namespace kv {

// Folds the ASCII letters only. The words compared this way (option, port
// and baud words, protocol names) are ASCII, and a locale's own folding
// would let other letters stand in for them ("ı" for "i", "ſ" for "s").
inline wchar_t FoldAsciiLetter(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

inline bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAsciiLetter(a[i]) != FoldAsciiLetter(b[i])) return false;
    }
    return true;
}

}  // namespace kv
