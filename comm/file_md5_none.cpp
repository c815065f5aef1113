// Built when the MD5 library was not found: -verify can then check
// packages (their header carries the digest) but no other file.
#include "file_md5.h"

namespace kv {

bool FileMd5(std::istream&, uint8_t*) {
    return false;
}

bool HaveMd5() {
    return false;
}

}  // namespace kv
