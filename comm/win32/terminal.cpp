/*
 * Standard output counts as a terminal when it has a console mode.
 */
#include "terminal.h"

#include "windows_api.h"

namespace kv {

bool StandardOutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace kv
