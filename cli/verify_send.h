// "-verify TRUE": after a successful send, the device is asked for the
// digest of the file it now holds, and it is compared with the local one.
#pragma once

#include <string>

#include "qz_cli.h"
#include "verbose_log.h"

namespace kv::cli {

// The digest the device reports for `path`'s content: for a package (".QZ"
// and at least 32 bytes) the one its header carries at byte 16, for any
// other file its MD5. False with `problem` set when it cannot be had.
bool LocalFileDigest(const std::wstring& path, uint8_t digest[16], std::wstring& problem);

// Asks the device over the open `connection` for the digest of the file that
// a send of `source` into `destination` made. True when it equals the local
// one; otherwise false with the error line in `message`.
bool VerifySentFile(CQZ_CLI& connection, const std::wstring& source,
                    const std::wstring& destination, const VerboseLog& log, std::wstring& message);

}  // namespace kv::cli
