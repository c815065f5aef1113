// Receiving a file: copies a device file into a local folder, for the
// console program and the library alike.
#include "device_commands.h"
#include "error_table.h"
#include "transfer_flow.h"

namespace kv {

int ReceiveFileFlow(CQZ_CLI& c, const TransferPolicy& policy, const wchar_t* protocol,
                    const wchar_t* source, const wchar_t* destination, bool force,
                    ProgressCallback progress) {
    if (c.portType == PortType::None) return c.SetError(policy.notOpenCode);
    const std::wstring sourcePath = source != nullptr ? source : L"";
    const CommandRunner run = policy.runner(c);
    const int32_t replySize = policy.receiveReplySize;
    uint8_t reply[kMaxTransferReplySize] = {};

    // The block protocol: COM is YMODEM, USB direct01, and on the LAN the
    // device's version decides.
    bool ymodem = true;
    if (policy.asksIdentity) {
        ymodem = c.portType == PortType::Com;
        if (c.portType == PortType::Lan) {
            if (!RunAccepted(run, kIdentityCommand, reply, replySize))
                return c.SetError(kErrFileReception);
            ymodem = IsOldLanDevice(reinterpret_cast<const char*>(reply));
        }
    }
    if (!ProtocolAccepted(policy, protocol)) return c.SetError(kErrProtocolType);
    // The received file goes into the caller's folder, never into the root
    // folder that an empty one would join to.
    const bool noDestination = destination == nullptr || destination[0] == L'\0';
    if (policy.refusesEmptyDestination && noDestination) return c.SetError(kErrDestinationPath);

    std::wstring localPath;
    if (const int code = PrepareReceivePath(c, sourcePath, noDestination ? L"" : destination,
                                            progress, localPath);
        code != 0)
        return code;

    // A local package identical to the device's copy is kept as it is.
    if (!force) {
        bool identical = false;
        if (CheckLocalPackage(c, run, localPath, policy.share, sourcePath, reply, replySize,
                              identical) != 0)
            return c.SetError(kErrMd5Timeout);
        if (identical) return 0;
    }

    ReceiveTarget target(c, localPath);
    if (!target.Create()) return c.SetError(kErrFileReception);
    const std::wstring command = ReceiveCommand(sourcePath, ProtocolWord(policy, protocol, ymodem));
    int result = 0;
    if (ymodem) {
        ReplyKind kind = ReplyKind::Other;
        if (run(command, reply, replySize, kind) != 0) return c.SetError(kErrFileReception);
        // The device refusing to read its file is told apart.
        if (kind == ReplyKind::Refused) return c.SetError(kErrFileReading);
        if (kind != ReplyKind::Accepted) return c.SetError(kErrFileReception);
        result = RunYmodemReceive(c);
    } else {
        if (!RunAccepted(run, command, reply, replySize)) return c.SetError(kErrFileTransmission);
        result = c.Direct01Receive();
    }
    target.CloseFile();
    if (result != 0) return c.SetError(kErrFileReception);

    SleepMs(policy.pauseBeforePingMs);
    if (!RunAccepted(run, kPingCommand, reply, replySize)) return c.SetError(kErrFileTransmission);
    if (!target.Finish()) return c.SetError(kErrFileReception);
    return 0;
}

int CQZ_CLI::ReceiveFile(const wchar_t* protocol, const wchar_t* source, const wchar_t* destination,
                         bool force, ProgressCallback progressCallback) {
    return ReceiveFileFlow(*this, kConsoleTransfers, protocol, source, destination, force,
                           progressCallback);
}

}  // namespace kv
