#include "standard_streams.h"

namespace kv {

void ReserveStandardStreams() {
    // Ports, sockets and files are kernel handles, never the C runtime's
    // descriptors 0 to 2: a closed standard stream cannot be taken by one,
    // and a write to it fails by itself.
}

}  // namespace kv
