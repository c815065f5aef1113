#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

namespace kv {

void ReserveStandardStreams() {
    for (int slot = 0; slot <= 2; ++slot) {
        if (fcntl(slot, F_GETFD) != -1) continue;
        // open() takes the lowest free slot, which is this one; a read-only
        // descriptor makes every write to it fail.
        const int fd = open("/dev/null", O_RDONLY);
        if (fd >= 0 && fd != slot) {
            dup2(fd, slot);
            close(fd);
        }
    }
}

}  // namespace kv
