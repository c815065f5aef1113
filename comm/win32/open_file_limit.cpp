#include "open_file_limit.h"

namespace kv {

uint64_t RaiseOpenFileLimit() {
    // Ports, sockets and files are kernel handles here, without a
    // per-process limit to raise or to tell.
    return 0;
}

}  // namespace kv
