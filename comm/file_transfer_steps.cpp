/*
 * Gathers the steps that the send and receive procedures share. A CommandRunner passes each
 * command through the connection and classifies the final reply by its marker, '>' as Accepted and
 * '!' as Refused; RunAccepted, QueryDigest and CheckLocalPackage build on that. On receive,
 * PrepareReceivePath yields the local path. A ReceiveTarget then fills a temporary file and
 * renames it onto that path only in Finish.
 */
#include "file_transfer_steps.h"

#include "device_commands.h"
#include "error_table.h"
#include "path.h"
#include "reply_frame.h"
#include "text_compare.h"

namespace kv {

CommandRunner ExchangeRunner(CQZ_CLI& c) {
    // The connection is captured by reference, so the runner must not outlive it; kind starts as
    // Other and stays so when the exchange fails.
    return [&c](const std::wstring& command, uint8_t* reply, int32_t size, ReplyKind& kind) {
        kind = ReplyKind::Other;
        if (WireTrace* trace = c.wireTrace()) trace->Command(command);
        const int result = c.ExeCommand(command, reply, size, 0);
        if (result != 0) return result;
        const char marker = FrameMarker(reply, size);
        if (marker == '>') kind = ReplyKind::Accepted;
        if (marker == '!') kind = ReplyKind::Refused;
        return 0;
    };
}

bool RunAccepted(const CommandRunner& run, const std::wstring& command, uint8_t* reply,
                 int32_t size) {
    ReplyKind kind = ReplyKind::Other;
    // A refusal and a failed exchange both give false.
    return run(command, reply, size, kind) == 0 && kind == ReplyKind::Accepted;
}

int RunYmodemSend(CQZ_CLI& c) {
    SleepMs(kPauseBeforeYmodemSendMs);
    if (c.portType == PortType::Lan) c.WriteData(kLanSendPreamble, sizeof kLanSendPreamble);
    return c.YmodemSend();
}

int RunYmodemReceive(CQZ_CLI& c) {
    SleepMs(kPauseBeforeYmodemReceiveMs);
    if (c.portType == PortType::Lan) c.WriteData(kLanReceivePreamble, sizeof kLanReceivePreamble);
    return c.YmodemReceive();
}

std::wstring RemotePath(const std::wstring& destination, const std::wstring& nameWithExt) {
    if (!destination.empty() && destination.back() == L'\\') return destination + nameWithExt;
    return destination + L"\\" + nameWithExt;
}

int QueryDigest(const CommandRunner& run, const std::wstring& devicePath, const uint8_t* header,
                size_t length, uint8_t* reply, int32_t replySize, bool& identical) {
    identical = false;
    ReplyKind kind = ReplyKind::Other;
    const int result = run(DigestQueryCommand(devicePath), reply, replySize, kind);
    if (result != 0) return result;
    // A refused query, or any other marker, leaves identical false yet returns 0, so only a failed
    // exchange yields an error code.
    identical = kind == ReplyKind::Accepted &&
                DigestMatches(header, length, reinterpret_cast<const char*>(reply));
    return 0;
}

int CheckLocalPackage(CQZ_CLI& c, const CommandRunner& run, const std::wstring& localPath,
                      CLocalFile::Share share, const std::wstring& devicePath, uint8_t* reply,
                      int32_t replySize, bool& identical) {
    identical = false;
    // A local file that cannot be opened is not an error: the result is 0 with identical false.
    if (!c.file.OpenRead(localPath, share)) return 0;
    uint8_t header[kPackageHeaderSize] = {};
    const int64_t headerLength = c.file.Read(header, sizeof header);
    c.file.Close();
    // A short or non-package file also returns 0 without a query; only the bytes actually read are
    // compared.
    if (headerLength <= 0 || !IsPackageHeader(header, static_cast<size_t>(headerLength))) return 0;
    return QueryDigest(run, devicePath, header, static_cast<size_t>(headerLength), reply, replySize,
                       identical);
}

int PrepareReceivePath(CQZ_CLI& c, const std::wstring& devicePath, std::wstring destination,
                       ProgressCallback progress, std::wstring& localPath) {
    PathParts sourceParts;
    if (!SplitPath(devicePath, sourceParts)) return c.SetError(kErrOpenFile);
    c.toMemory = 0;
    c.fileName = sourceParts.name + sourceParts.ext;
    // kMaxPath is checked first, so a name beyond both limits reports kErrOpenFile rather than
    // kErrFileName.
    if (c.fileName.size() > kMaxPath) return c.SetError(kErrOpenFile);
    if (c.fileName.size() > kMaxReceiveNameLength) return c.SetError(kErrFileName);
    c.progress = progress;

    const wchar_t last = destination.empty() ? L'\0' : destination.back();
    if (last != L'\\' && last != L'/') destination += L'\\';
    PathParts localParts;
    if (!SplitPath(destination, localParts)) return c.SetError(kErrDestinationPath);
    localParts.name = sourceParts.name;
    localParts.ext = sourceParts.ext;
    if (!JoinLocalPath(localParts, localPath)) return c.SetError(kErrDestinationPath);
    return 0;
}

ReceiveTarget::~ReceiveTarget() {
    c_.file.Close();
    // This runs on every exit; after a successful Finish temporaryPath_ is empty, so the renamed
    // file stays.
    if (!temporaryPath_.empty()) RemoveFile(temporaryPath_);
}

bool ReceiveTarget::Create() {
    // Refused as an exclusive create of the target itself would be: a
    // locked file, or something that is not a regular file.
    if (!TargetIsFree(localPath_)) return false;
    if (!c_.file.CreateTemporaryFor(localPath_)) return false;
    temporaryPath_ = c_.file.Path();
    return true;
}

void ReceiveTarget::CloseFile() {
    if (c_.file.IsOpen()) synced_ = c_.file.Sync();
    c_.file.Close();
}

bool ReceiveTarget::Finish() {
    // The data reaches the disk before the name points at it, so that a
    // power loss cannot leave an empty or short file under the target's
    // name.
    CloseFile();
    // The target is checked again right before the replace, since it may have become locked during
    // the transfer.
    if (!synced_ || temporaryPath_.empty() || !TargetIsFree(localPath_) ||
        !ReplaceFile(temporaryPath_, localPath_))
        return false;
    // Cleared only after the replace succeeds, so the destructor no longer deletes what is now the
    // target.
    temporaryPath_.clear();
    return true;
}

bool OpenSendSource(CQZ_CLI& c, const std::wstring& path, CLocalFile::Share share,
                    uint32_t& length) {
    if (!c.file.OpenRead(path, share)) return false;
    const int64_t size = c.file.Length();
    // The transfers carry a length of 32 bits: a longer file would arrive
    // cut to its length modulo 2^32.
    if (size < 0 || size > int64_t{0xFFFFFFFF}) {
        c.file.Close();
        return false;
    }
    length = static_cast<uint32_t>(size);
    return true;
}

bool IsYmodemName(const wchar_t* protocol) {
    // A null protocol counts as not ymodem and never reaches the comparison.
    return protocol != nullptr && EqualsNoCase(protocol, kYmodemWord);
}

}  // namespace kv
