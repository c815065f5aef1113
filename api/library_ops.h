// The operations of the shared library, with the library's own rules on top
// of the connection object: frame writes and reads, the command exchange
// with its prompt value and callback, file and memory transfers.
#pragma once

#include <cstdint>
#include <string>

#include "kv_comm.h"
#include "qz_cli.h"

namespace kv::api {

int LibSendFrame(CQZ_CLI& c, const std::wstring& line);
int LibGetFrame(CQZ_CLI& c, uint8_t* buffer, int32_t capacity, uint32_t timeoutMs);
int LibExeCommand(CQZ_CLI& c, const std::wstring& command, uint8_t* reply, int32_t capacity,
                  uint32_t timeoutMs, int32_t* prompt, KV_CommandCallback callback);

int LibSendFile(CQZ_CLI& c, const wchar_t* protocol, const wchar_t* source,
                const wchar_t* destination, bool force, ProgressCallback progress);
int LibReceiveFile(CQZ_CLI& c, const wchar_t* protocol, const wchar_t* source,
                   const wchar_t* destination, bool force, ProgressCallback progress);
int LibSendBuffer(CQZ_CLI& c, const wchar_t* protocol, const uint8_t* data, uint32_t length,
                  const wchar_t* destination, ProgressCallback progress);

}  // namespace kv::api
