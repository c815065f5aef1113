// Console output of kv_cmds: everything goes to standard output, as is.
#pragma once

#include <string_view>

namespace kv::cli {

// Writes `text` to standard output exactly as it stands ('%' included).
void Print(std::wstring_view text);

}  // namespace kv::cli
