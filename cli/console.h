// Console output of kv_cmds: everything goes to standard output, as is.
#pragma once

#include <string_view>

namespace kv::cli {

// Writes `text` to standard output exactly as it stands ('%' included) and
// flushes it. False when the text could not be written in full (a full
// disk, a closed or broken output); the failure is also remembered.
bool Print(std::wstring_view text);

// False once any output was lost: such a run must not end with success.
bool ConsoleOutputOk();

}  // namespace kv::cli
