// Package files (".QZ*" magic) and the device identity reply, as the file
// transfers look at them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// The part of a package file the host reads: its first 512 bytes.
constexpr size_t kPackageHeaderSize = 512;
constexpr size_t kDigestOffset = 16;
constexpr size_t kDigestSize = 16;

// True when the header holds at least three bytes and they are ".QZ" in any
// letter case.
bool IsPackageHeader(const uint8_t* header, size_t length);

// True when the device's md5 info reply, after its first character, holds
// the same 32 hexadecimal digits (any case) as the header's digest. A reply
// too short to hold them is different. `reply` is a text ending with its
// prompt.
bool DigestMatches(const uint8_t* header, size_t length, const char* reply);

// Identity reply tests, made on the reply's beginning, in any letter case.
bool IsRarore01Core(const char* identityReply);
bool IsOldLanDevice(const char* identityReply);

}  // namespace kv
