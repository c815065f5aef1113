// The program's command-line arguments as wide text.
#pragma once

#include <string>
#include <vector>

namespace kv {

// The arguments after the program name. POSIX: `argv` converted from the
// locale's 8-bit text. Windows: the process's own wide command line, so
// that names outside the ANSI code page arrive whole (`argv` is the
// fallback when that cannot be read).
std::vector<std::wstring> ProgramArguments(int argc, char** argv);

}  // namespace kv
