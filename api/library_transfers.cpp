// File and memory transfers of the library: YMODEM only, the caller's
// protocol text in the device command, no identity query, no lliop step,
// exclusive file access, one reply frame per command, no pause before the
// closing ping.
#include <string>

#include "device_commands.h"
#include "error_table.h"
#include "library_ops.h"
#include "path.h"
#include "transfer_flow.h"
#include "ymodem_block0.h"

namespace kv::api {
namespace {

constexpr int32_t kLibraryReplySize = 100;

// Device commands with time limit 0: one reply frame each.
CommandRunner LibraryRunner(CQZ_CLI& c) {
    // The lambda holds the connection by reference, so a runner must not outlive the CQZ_CLI it
    // was made for. The kind starts as Other and only the prompt value can raise it. A failed
    // exchange leaves the prompt at 0, so the kind stays Other while the result carries the error
    // code.
    return [&c](const std::wstring& command, uint8_t* reply, int32_t size, ReplyKind& kind) {
        int32_t prompt = 0;
        kind = ReplyKind::Other;
        const int result = LibExeCommand(c, command, reply, size, 0, &prompt, nullptr);
        // A '>' marker gives KV_PROMPT_OK and so Accepted, and a '!' marker gives Refused. Any
        // other marker, or none, leaves Other.
        if (prompt == KV_PROMPT_OK) kind = ReplyKind::Accepted;
        if (prompt == KV_PROMPT_ERROR) kind = ReplyKind::Refused;
        return result;
    };
}

// LibSendFile and LibReceiveFile hand this policy to the shared flows. LibSendBuffer reads its
// not-open code and its protocol rule directly and builds its runner the same way.
constexpr TransferPolicy kLibraryTransfers{.notOpenCode = kErrNotOpen,
                                           .asksIdentity = false,
                                           .passesProtocolWord = true,
                                           .share = CLocalFile::Share::Exclusive,
                                           .refusesEmptyDestination = true,
                                           .pauseBeforePingMs = 0,
                                           .sendReplySize = kLibraryReplySize,
                                           .receiveReplySize = kLibraryReplySize,
                                           .runner = LibraryRunner};

}  // namespace

int LibSendFile(CQZ_CLI& c, const wchar_t* protocol, const wchar_t* source,
                const wchar_t* destination, bool force, ProgressCallback progress) {
    return SendFileFlow(c, kLibraryTransfers, protocol, source, destination, force, progress);
}

int LibReceiveFile(CQZ_CLI& c, const wchar_t* protocol, const wchar_t* source,
                   const wchar_t* destination, bool force, ProgressCallback progress) {
    return ReceiveFileFlow(c, kLibraryTransfers, protocol, source, destination, force, progress);
}

int LibSendBuffer(CQZ_CLI& c, const wchar_t* protocol, const uint8_t* data, uint32_t length,
                  const wchar_t* destination, ProgressCallback progress) {
    // The checks run in a fixed order: open port, protocol, destination path, block 0 fit. Each
    // has its own error code, and all of them come before any byte goes to the device.
    if (c.portType == PortType::None) return c.SetError(kLibraryTransfers.notOpenCode);
    if (!ProtocolAccepted(kLibraryTransfers, protocol)) return c.SetError(kErrProtocolType);
    // A null destination is treated as an empty path and goes through the same checks.
    const std::wstring devicePath = destination != nullptr ? destination : L"";
    PathParts parts;
    // Only the name and the extension count against kMaxPath; the directory part of the device
    // path is not measured here.
    if (!SplitPath(devicePath, parts) || parts.name.size() + parts.ext.size() > kMaxPath)
        return c.SetError(kErrDestinationPath);
    const std::wstring name = parts.name + parts.ext;
    // If Block0Carries rejects this name with this length, the buffer is refused with a file-name
    // error.
    if (!Block0Carries(name, length)) return c.SetError(kErrFileName);

    // These fields are set before the send command, so the YMODEM run that follows takes its size,
    // name and bytes from memory. `data` must stay valid until this call returns.
    c.totalSize = length;
    c.toMemory = 1;
    c.fileName = name;
    c.memBuffer = data;
    c.progress = progress;
    const CommandRunner run = LibraryRunner(c);
    uint8_t reply[kLibraryReplySize] = {};
    // The send command must come back Accepted, then the YMODEM send must succeed, then the ping
    // must be Accepted. Short-circuiting skips the later steps, and any failure, a Refused reply
    // included, is reported as one transmission error.
    if (!RunAccepted(run, SendCommand(devicePath, protocol), reply, kLibraryReplySize) ||
        RunYmodemSend(c) != 0 || !RunAccepted(run, kPingCommand, reply, kLibraryReplySize))
        return c.SetError(kErrFileTransmission);
    return 0;
}

}  // namespace kv::api
