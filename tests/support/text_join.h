// Joining texts for expected frames and file names.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kv::test {

// Joins `parts` left to right by appending. Tests build texts this way rather
// than with `"=" + Hex(...)`: for that operator GCC 12 at -O3 reports its
// insertion at the front of the temporary as an overlapping copy, a false
// -Wrestrict that would fail a Release build with warnings as errors.
inline std::string Join(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) text += part;
    return text;
}

}  // namespace kv::test
