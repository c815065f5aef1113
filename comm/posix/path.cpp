/*
 * Reports that paths on this platform use the POSIX style.
 */
#include "path.h"

namespace kv {

PathStyle NativePathStyle() {
    return PathStyle::Posix;
}

}  // namespace kv
