// SendFile: copies a local file into a folder of the device's file store.
#include "error_table.h"
#include "file_transfer_steps.h"
#include "path.h"
#include "qz_cli.h"
#include "text_compare.h"
#include "ymodem_block0.h"

namespace kv {
namespace {

constexpr int32_t kSendReplySize = 100;
constexpr size_t kMaxSendNameLength = 44;
constexpr uint32_t kPauseBeforeYmodemMs = 10;
constexpr uint32_t kPauseBeforePingMs = 50;
const uint8_t kLanSendPreamble[2] = {0x00, 0x02};  // 512, little-endian

}  // namespace

int CQZ_CLI::SendFile(const wchar_t* protocol, const wchar_t* source, const wchar_t* destination,
                      bool force, ProgressCallback progressCallback) {
    if (portType == PortType::None) return SetError(kErrInvalidChannel);
    const std::wstring sourcePath = source != nullptr ? source : L"";
    const CommandRunner run = ExchangeRunner(*this);
    uint8_t reply[kSendReplySize] = {};
    ReplyKind kind = ReplyKind::Other;

    // Who is the device? The core decides the lliop step, the version the
    // protocol on the LAN.
    if (run(L"#sys -o get -p ver -v sys", reply, kSendReplySize, kind) != 0 ||
        kind != ReplyKind::Accepted)
        return SetError(kErrFileTransmission);
    const char* identity = reinterpret_cast<const char*>(reply);
    const bool oldLan = IsOldLanDevice(identity);
    bool packageFile = false;
    if (IsRarore01Core(identity)) {
        PathParts parts;
        if (!SplitPath(sourcePath, parts)) return SetError(kErrOpenFile);
        packageFile = EqualsNoCase(parts.ext, L".qzp");
    }
    if (protocol != nullptr && !IsYmodemName(protocol)) return SetError(kErrProtocolType);
    const bool ymodem = portType == PortType::Com || (portType == PortType::Lan && oldLan);

    // The header and the name, from a first opening of the file.
    uint32_t length = 0;
    if (!OpenSendSource(*this, sourcePath, CLocalFile::Share::DenyWrite, length))
        return SetError(kErrOpenFile);
    uint8_t header[kPackageHeaderSize] = {};
    const int64_t headerLength = file.Read(header, sizeof header);
    file.Close();
    if (headerLength < 0) return SetError(kErrOpenFile);
    PathParts parts;
    SplitPath(sourcePath, parts);
    const std::wstring nameWithExt = parts.name + parts.ext;
    if (nameWithExt.size() > kMaxSendNameLength) return SetError(kErrFileName);
    // A name block 0 cannot carry is refused as a long one is.
    if (ymodem && !Block0Carries(nameWithExt, length)) return SetError(kErrFileName);
    const std::wstring remotePath =
        RemotePath(destination != nullptr ? destination : L"", nameWithExt);

    // A package the device already holds is not sent again.
    if (!force && IsPackageHeader(header, static_cast<size_t>(headerLength))) {
        bool identical = false;
        if (QueryDigest(run, remotePath, header, static_cast<size_t>(headerLength), reply,
                        kSendReplySize, identical) != 0)
            return SetError(kErrMd5Timeout);
        if (identical) return 0;
    }

    if (!OpenSendSource(*this, sourcePath, CLocalFile::Share::DenyWrite, length))
        return SetError(kErrOpenFile);
    toMemory = 0;
    totalSize = length;
    fileName = nameWithExt;
    progress = progressCallback;

    const std::wstring protocolWord = ymodem ? L"ymodem" : L"direct01";
    if (run(L"#fs -o send -f " + remotePath + L" -p " + protocolWord, reply, kSendReplySize,
            kind) != 0 ||
        kind != ReplyKind::Accepted) {
        file.Close();
        return SetError(kErrFileTransmission);
    }
    int result = 0;
    if (ymodem) {
        SleepMs(kPauseBeforeYmodemMs);
        if (portType == PortType::Lan) WriteData(kLanSendPreamble, sizeof kLanSendPreamble);
        result = YmodemSend();
    } else {
        result = Direct01Send();
    }
    file.Close();
    if (result != 0) return SetError(kErrFileTransmission);

    SleepMs(kPauseBeforePingMs);
    if (run(L"#status -o ping", reply, kSendReplySize, kind) != 0 || kind != ReplyKind::Accepted)
        return SetError(kErrFileTransmission);
    if (packageFile &&
        (run(L"#sys -o set -p lliop -s 0 -f \"{0}\"", reply, kSendReplySize, kind) != 0 ||
         kind != ReplyKind::Accepted))
        return SetError(kErrFileTransmission);
    return 0;
}

}  // namespace kv
