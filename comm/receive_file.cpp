// ReceiveFile: copies a device file into a local folder.
#include "error_table.h"
#include "file_transfer_steps.h"
#include "qz_cli.h"

namespace kv {
namespace {

constexpr int32_t kReceiveReplySize = 256;
constexpr uint32_t kPauseBeforeYmodemMs = 100;
constexpr uint32_t kPauseBeforePingMs = 50;
const uint8_t kLanReceivePreamble[2] = {0x00, 0x01};  // 256, little-endian

}  // namespace

int CQZ_CLI::ReceiveFile(const wchar_t* protocol, const wchar_t* source, const wchar_t* destination,
                         bool force, ProgressCallback progressCallback) {
    const std::wstring sourcePath = source != nullptr ? source : L"";
    const CommandRunner run = ExchangeRunner(*this);
    uint8_t reply[kReceiveReplySize] = {};
    ReplyKind kind = ReplyKind::Other;

    bool ymodem = false;
    switch (portType) {
        case PortType::None:
            return SetError(kErrInvalidChannel);
        case PortType::Com:
            ymodem = true;
            break;
        case PortType::Usb:
            break;
        case PortType::Lan:
            if (run(L"#sys -o get -p ver -v sys", reply, kReceiveReplySize, kind) != 0 ||
                kind != ReplyKind::Accepted)
                return SetError(kErrFileReception);
            ymodem = IsOldLanDevice(reinterpret_cast<const char*>(reply));
            break;
    }
    if (protocol != nullptr && !IsYmodemName(protocol)) return SetError(kErrProtocolType);

    std::wstring localPath;
    if (const int code = PrepareReceivePath(*this, sourcePath, destination ? destination : L"",
                                            progressCallback, localPath);
        code != 0)
        return code;

    // A local package identical to the device's copy is kept as it is.
    if (!force) {
        bool identical = false;
        if (CheckLocalPackage(*this, run, localPath, CLocalFile::Share::DenyWrite, sourcePath,
                              reply, kReceiveReplySize, identical) != 0)
            return SetError(kErrMd5Timeout);
        if (identical) return 0;
    }

    ReceiveTarget target(*this, localPath);
    if (!target.Create()) return SetError(kErrFileReception);
    int result = 0;
    if (ymodem) {
        if (run(L"#fs -o receive -f " + sourcePath + L" -p ymodem", reply, kReceiveReplySize,
                kind) != 0)
            return SetError(kErrFileReception);
        // The device refusing to read its file is told apart.
        if (kind == ReplyKind::Refused) return SetError(kErrFileReading);
        if (kind != ReplyKind::Accepted) return SetError(kErrFileReception);
        SleepMs(kPauseBeforeYmodemMs);
        if (portType == PortType::Lan) WriteData(kLanReceivePreamble, sizeof kLanReceivePreamble);
        result = YmodemReceive();
    } else {
        if (run(L"#fs -o receive -f " + sourcePath + L" -p direct01", reply, kReceiveReplySize,
                kind) != 0 ||
            kind != ReplyKind::Accepted)
            return SetError(kErrFileTransmission);
        result = Direct01Receive();
    }
    target.CloseFile();
    if (result != 0) return SetError(kErrFileReception);

    SleepMs(kPauseBeforePingMs);
    if (run(L"#status -o ping", reply, kReceiveReplySize, kind) != 0 || kind != ReplyKind::Accepted)
        return SetError(kErrFileTransmission);
    if (!target.Finish()) return SetError(kErrFileReception);
    return 0;
}

}  // namespace kv
