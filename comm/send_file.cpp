// Sending a file: copies a local file into a folder of the device's file
// store, for the console program and the library alike.
#include "device_commands.h"
#include "error_table.h"
#include "path.h"
#include "text_compare.h"
#include "transfer_flow.h"
#include "ymodem_block0.h"

namespace kv {

int SendFileFlow(CQZ_CLI& c, const TransferPolicy& policy, const wchar_t* protocol,
                 const wchar_t* source, const wchar_t* destination, bool force,
                 ProgressCallback progress) {
    if (c.portType == PortType::None) return c.SetError(policy.notOpenCode);
    const std::wstring sourcePath = source != nullptr ? source : L"";
    const CommandRunner run = policy.runner(c);
    const int32_t replySize = policy.sendReplySize;
    uint8_t reply[kMaxTransferReplySize] = {};

    // Who is the device? The core decides the lliop step, the port and the
    // version the block protocol.
    bool ymodem = true;
    bool packageFile = false;
    if (policy.asksIdentity) {
        if (!RunAccepted(run, kIdentityCommand, reply, replySize))
            return c.SetError(kErrFileTransmission);
        const char* identity = reinterpret_cast<const char*>(reply);
        ymodem = c.portType == PortType::Com ||
                 (c.portType == PortType::Lan && IsOldLanDevice(identity));
        if (IsRarore01Core(identity)) {
            PathParts parts;
            if (!SplitPath(sourcePath, parts)) return c.SetError(kErrOpenFile);
            packageFile = EqualsNoCase(parts.ext, L".qzp");
        }
    }
    if (!ProtocolAccepted(policy, protocol)) return c.SetError(kErrProtocolType);

    // The header and the name, from a first opening of the file.
    uint32_t length = 0;
    if (!OpenSendSource(c, sourcePath, policy.share, length)) return c.SetError(kErrOpenFile);
    uint8_t header[kPackageHeaderSize] = {};
    const int64_t headerLength = c.file.Read(header, sizeof header);
    c.file.Close();
    if (headerLength < 0) return c.SetError(kErrOpenFile);
    PathParts parts;
    SplitPath(sourcePath, parts);
    const std::wstring nameWithExt = parts.name + parts.ext;
    if (nameWithExt.size() > kMaxSendNameLength) return c.SetError(kErrFileName);
    // A name block 0 cannot carry is refused as a long one is.
    if (ymodem && !Block0Carries(nameWithExt, length)) return c.SetError(kErrFileName);
    const std::wstring remotePath =
        RemotePath(destination != nullptr ? destination : L"", nameWithExt);

    // A package the device already holds is not sent again.
    if (!force && IsPackageHeader(header, static_cast<size_t>(headerLength))) {
        bool identical = false;
        if (QueryDigest(run, remotePath, header, static_cast<size_t>(headerLength), reply,
                        replySize, identical) != 0)
            return c.SetError(kErrMd5Timeout);
        if (identical) return 0;
    }

    if (!OpenSendSource(c, sourcePath, policy.share, length)) return c.SetError(kErrOpenFile);
    c.toMemory = 0;
    c.totalSize = length;
    c.fileName = nameWithExt;
    c.progress = progress;

    if (!RunAccepted(run, SendCommand(remotePath, ProtocolWord(policy, protocol, ymodem)), reply,
                     replySize)) {
        c.file.Close();
        return c.SetError(kErrFileTransmission);
    }
    const int result = ymodem ? RunYmodemSend(c) : c.Direct01Send();
    c.file.Close();
    if (result != 0) return c.SetError(kErrFileTransmission);

    SleepMs(policy.pauseBeforePingMs);
    if (!RunAccepted(run, kPingCommand, reply, replySize)) return c.SetError(kErrFileTransmission);
    if (packageFile && !RunAccepted(run, kLliopCommand, reply, replySize))
        return c.SetError(kErrFileTransmission);
    return 0;
}

int CQZ_CLI::SendFile(const wchar_t* protocol, const wchar_t* source, const wchar_t* destination,
                      bool force, ProgressCallback progressCallback) {
    return SendFileFlow(*this, kConsoleTransfers, protocol, source, destination, force,
                        progressCallback);
}

}  // namespace kv
