// MD5 of a whole local file, from the system: the MD5 library (libmd) on
// POSIX, the cryptography API (BCrypt) on Windows. A POSIX build without
// libmd has no MD5: FileMd5 then always returns false.
#pragma once

#include <cstdint>
#include <istream>

namespace kv {

// Reads `in` to its end; false when reading failed or MD5 is not built in.
bool FileMd5(std::istream& in, uint8_t digest[16]);

// False in a build without the MD5 library.
bool HaveMd5();

}  // namespace kv
