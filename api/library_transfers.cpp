// File and memory transfers of the library: YMODEM only, the caller's
// protocol text in the device command, no identity query, no lliop step,
// exclusive file access, one reply frame per command.
#include <string>

#include "error_table.h"
#include "file_transfer_steps.h"
#include "library_ops.h"
#include "path.h"
#include "ymodem_block0.h"

namespace kv::api {
namespace {

constexpr int32_t kLibraryReplySize = 100;
constexpr size_t kMaxSendNameLength = 44;
constexpr uint32_t kPauseBeforeYmodemSendMs = 10;
constexpr uint32_t kPauseBeforeYmodemReceiveMs = 100;
const uint8_t kLanSendPreamble[2] = {0x00, 0x02};
const uint8_t kLanReceivePreamble[2] = {0x00, 0x01};

// Device commands with time limit 0: one reply frame each.
CommandRunner LibraryRunner(CQZ_CLI& c) {
    return [&c](const std::wstring& command, uint8_t* reply, int32_t size, ReplyKind& kind) {
        int32_t prompt = 0;
        kind = ReplyKind::Other;
        const int result = LibExeCommand(c, command, reply, size, 0, &prompt, nullptr);
        if (prompt == KV_PROMPT_OK) kind = ReplyKind::Accepted;
        if (prompt == KV_PROMPT_ERROR) kind = ReplyKind::Refused;
        return result;
    };
}

// The YMODEM sender after the device accepted the send command: on the LAN
// the device learns where to answer from the start datagram.
int RunYmodemSend(CQZ_CLI& c) {
    SleepMs(kPauseBeforeYmodemSendMs);
    if (c.portType == PortType::Lan) c.WriteData(kLanSendPreamble, sizeof kLanSendPreamble);
    return c.YmodemSend();
}

}  // namespace

int LibSendFile(CQZ_CLI& c, const wchar_t* protocol, const wchar_t* source,
                const wchar_t* destination, bool force, ProgressCallback progress) {
    if (c.portType == PortType::None) return c.SetError(kErrNotOpen);
    if (!IsYmodemName(protocol)) return c.SetError(kErrProtocolType);
    const std::wstring sourcePath = source != nullptr ? source : L"";
    const CommandRunner run = LibraryRunner(c);
    uint8_t reply[kLibraryReplySize] = {};
    ReplyKind kind = ReplyKind::Other;

    uint32_t length = 0;
    if (!OpenSendSource(c, sourcePath, CLocalFile::Share::Exclusive, length))
        return c.SetError(kErrOpenFile);
    uint8_t header[kPackageHeaderSize] = {};
    const int64_t headerLength = c.file.Read(header, sizeof header);
    PathParts parts;
    SplitPath(sourcePath, parts);
    const std::wstring nameWithExt = parts.name + parts.ext;
    c.file.Close();
    if (headerLength < 0) return c.SetError(kErrOpenFile);
    if (nameWithExt.size() > kMaxSendNameLength || !Block0Carries(nameWithExt, length))
        return c.SetError(kErrFileName);
    const std::wstring remotePath =
        RemotePath(destination != nullptr ? destination : L"", nameWithExt);

    if (!force && IsPackageHeader(header, static_cast<size_t>(headerLength))) {
        bool identical = false;
        if (QueryDigest(run, remotePath, header, static_cast<size_t>(headerLength), reply,
                        kLibraryReplySize, identical) != 0)
            return c.SetError(kErrMd5Timeout);
        if (identical) return 0;
    }

    if (!OpenSendSource(c, sourcePath, CLocalFile::Share::Exclusive, length))
        return c.SetError(kErrOpenFile);
    c.toMemory = 0;
    c.totalSize = length;
    c.fileName = nameWithExt;
    c.progress = progress;
    if (run(L"#fs -o send -f " + remotePath + L" -p " + protocol, reply, kLibraryReplySize, kind) !=
            0 ||
        kind != ReplyKind::Accepted) {
        c.file.Close();
        return c.SetError(kErrFileTransmission);
    }
    const int result = RunYmodemSend(c);
    c.file.Close();
    if (result != 0) return c.SetError(kErrFileTransmission);
    if (run(L"#status -o ping", reply, kLibraryReplySize, kind) != 0 || kind != ReplyKind::Accepted)
        return c.SetError(kErrFileTransmission);
    return 0;
}

int LibReceiveFile(CQZ_CLI& c, const wchar_t* protocol, const wchar_t* source,
                   const wchar_t* destination, bool force, ProgressCallback progress) {
    if (c.portType == PortType::None) return c.SetError(kErrNotOpen);
    if (!IsYmodemName(protocol)) return c.SetError(kErrProtocolType);
    // The received file goes into the caller's folder, never into the root
    // folder that an empty one would join to.
    if (destination == nullptr || destination[0] == L'\0') return c.SetError(kErrDestinationPath);
    const std::wstring sourcePath = source != nullptr ? source : L"";
    const CommandRunner run = LibraryRunner(c);
    uint8_t reply[kLibraryReplySize] = {};
    ReplyKind kind = ReplyKind::Other;

    std::wstring localPath;
    if (const int code = PrepareReceivePath(c, sourcePath, destination, progress, localPath);
        code != 0)
        return code;
    if (!force) {
        bool identical = false;
        if (CheckLocalPackage(c, run, localPath, CLocalFile::Share::Exclusive, sourcePath, reply,
                              kLibraryReplySize, identical) != 0)
            return c.SetError(kErrMd5Timeout);
        if (identical) return 0;
    }

    ReceiveTarget target(c, localPath);
    if (!target.Create()) return c.SetError(kErrFileReception);
    if (run(L"#fs -o receive -f " + sourcePath + L" -p " + protocol, reply, kLibraryReplySize,
            kind) != 0)
        return c.SetError(kErrFileReception);
    if (kind == ReplyKind::Refused) return c.SetError(kErrFileReading);
    if (kind != ReplyKind::Accepted) return c.SetError(kErrFileReception);
    SleepMs(kPauseBeforeYmodemReceiveMs);
    if (c.portType == PortType::Lan) c.WriteData(kLanReceivePreamble, sizeof kLanReceivePreamble);
    const int result = c.YmodemReceive();
    target.CloseFile();
    if (result != 0) return c.SetError(kErrFileReception);
    if (run(L"#status -o ping", reply, kLibraryReplySize, kind) != 0 || kind != ReplyKind::Accepted)
        return c.SetError(kErrFileTransmission);
    if (!target.Finish()) return c.SetError(kErrFileReception);
    return 0;
}

int LibSendBuffer(CQZ_CLI& c, const wchar_t* protocol, const uint8_t* data, uint32_t length,
                  const wchar_t* destination, ProgressCallback progress) {
    if (c.portType == PortType::None) return c.SetError(kErrNotOpen);
    if (!IsYmodemName(protocol)) return c.SetError(kErrProtocolType);
    const std::wstring devicePath = destination != nullptr ? destination : L"";
    PathParts parts;
    if (!SplitPath(devicePath, parts) || parts.name.size() + parts.ext.size() > kMaxPath)
        return c.SetError(kErrDestinationPath);
    const std::wstring name = parts.name + parts.ext;
    if (!Block0Carries(name, length)) return c.SetError(kErrFileName);

    c.totalSize = length;
    c.toMemory = 1;
    c.fileName = name;
    c.memBuffer = data;
    c.progress = progress;
    const CommandRunner run = LibraryRunner(c);
    uint8_t reply[kLibraryReplySize] = {};
    ReplyKind kind = ReplyKind::Other;
    if (run(L"#fs -o send -f " + devicePath + L" -p " + protocol, reply, kLibraryReplySize, kind) !=
            0 ||
        kind != ReplyKind::Accepted)
        return c.SetError(kErrFileTransmission);
    if (RunYmodemSend(c) != 0) return c.SetError(kErrFileTransmission);
    if (run(L"#status -o ping", reply, kLibraryReplySize, kind) != 0 || kind != ReplyKind::Accepted)
        return c.SetError(kErrFileTransmission);
    return 0;
}

}  // namespace kv::api
