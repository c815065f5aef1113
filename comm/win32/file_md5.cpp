/*
 * Computes the MD5 digest of everything left in a stream with the system's CNG provider, hashing
 * it in 64 KiB pieces; HaveMd5 reports that the digest is available here.
 */
#include "file_md5.h"

#include <vector>

#include "windows_api.h"

#include <bcrypt.h>

namespace kv {

bool FileMd5(std::istream& in, uint8_t digest[16]) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)))
        return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    std::vector<char> piece(65536);
    // A short last piece makes read fail but leaves gcount above zero, so that piece is still
    // hashed, and eof then ends the loop.
    while (ok && (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) ||
                  in.gcount() > 0)) {
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<UCHAR*>(piece.data()),
                                           static_cast<ULONG>(in.gcount()), 0));
        if (in.eof()) break;
    }
    ok = ok && !in.bad() && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, 16, 0));
    if (hash != nullptr) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return ok;
}

bool HaveMd5() {
    return true;
}

}  // namespace kv
