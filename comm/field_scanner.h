// The field scanner that cuts port strings into fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// Scan position meaning "no field is left".
constexpr size_t kScanEnd = static_cast<size_t>(-1);

// Returns the next field of `text` from `pos` and moves `pos` past it.
// With an empty delimiter set the field is the rest of the text. Otherwise
// leading delimiters are skipped and the field runs to the next delimiter
// or the end of the text; `pos` ends one past the delimiter that ended it.
// An empty field means nothing but delimiters was left; `pos` is then
// kScanEnd.
std::wstring ScanField(std::wstring_view text, std::wstring_view delimiters, size_t& pos);

}  // namespace kv
