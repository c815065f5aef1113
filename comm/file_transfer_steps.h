// Steps shared by the file send and receive procedures.
#pragma once

#include <cstdint>
#include <string>

#include "package_header.h"
#include "qz_cli.h"

namespace kv {

constexpr uint32_t kTransferCommandTimeoutMs = 0;  // the exchange's own defaults

// The device path of a file sent into `destination`: one "\" between the
// folder and the name.
std::wstring RemotePath(const std::wstring& destination, const std::wstring& nameWithExt);

// The md5 info query of `devicePath`, compared with a package header.
// Returns 0 with `identical` set when the device's digest equals the
// header's, or the exchange's error code.
int QueryDigest(CQZ_CLI& c, const std::wstring& devicePath, const uint8_t* header, size_t length,
                uint8_t* reply, int32_t replySize, bool& identical);

// Runs a command whose reply must end with '>'. Returns 0, or the
// exchange's code (the reply ended with '!' or '*': -1).
int RunAccepted(CQZ_CLI& c, const std::wstring& command, uint8_t* reply, int32_t replySize);

// True when `protocol` is absent or "ymodem" in any letter case.
bool IsYmodemName(const wchar_t* protocol);

}  // namespace kv
