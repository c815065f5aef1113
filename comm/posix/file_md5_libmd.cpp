/*
 * Computes a stream's MD5 digest with the system's md5 library, 64 KiB at a time, including a
 * short final piece; only a read error gives false.
 */
#include <md5.h>

#include "file_md5.h"

namespace kv {

bool FileMd5(std::istream& in, uint8_t digest[16]) {
    MD5_CTX context;
    MD5Init(&context);
    char piece[65536];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        MD5Update(&context, reinterpret_cast<const uint8_t*>(piece),
                  static_cast<size_t>(in.gcount()));
        if (in.eof()) break;
    }
    if (in.bad()) return false;
    MD5Final(digest, &context);
    return true;
}

bool HaveMd5() {
    return true;
}

}  // namespace kv
