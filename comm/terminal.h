// Whether the program's standard output is a terminal, so that a console
// program can choose between live lines and plain text.
#pragma once

namespace kv {

bool StandardOutputIsTerminal();

}  // namespace kv
