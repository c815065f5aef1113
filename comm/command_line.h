// A command line as it goes on the wire, on every channel: the text in the
// platform's narrow encoding, one 0x00 byte when it begins with "@", then
// one line feed and no carriage return.
#pragma once

#include <string>
#include <string_view>

#include "os.h"

namespace kv {

inline std::string CommandLineBytes(std::wstring_view text) {
    std::string line = ToNarrow(text);
    if (!line.empty() && line[0] == '@') line.push_back('\0');
    line.push_back('\n');
    return line;
}

}  // namespace kv
