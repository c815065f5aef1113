/*
 * Reports whether standard output is attached to a terminal.
 */
#include "terminal.h"

#include <unistd.h>

namespace kv {

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

}  // namespace kv
