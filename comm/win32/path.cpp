/*
 * Tells callers that paths on this platform use Windows style.
 */
#include "path.h"

namespace kv {

PathStyle NativePathStyle() {
    return PathStyle::Windows;
}

}  // namespace kv
