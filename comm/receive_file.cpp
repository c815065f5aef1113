// ReceiveFile: copies a device file into a local folder.
//
// The file is received into a temporary file beside the target and put in
// place only when the transfer and the closing ping succeeded, so a refused
// or failed receive leaves an earlier file untouched and never leaves a
// partial file under the target's name.
#include <cstring>

#include "error_table.h"
#include "file_transfer_steps.h"
#include "path.h"
#include "qz_cli.h"

namespace kv {
namespace {

constexpr int32_t kReceiveReplySize = 256;
constexpr size_t kMaxReceiveNameLength = 45;
constexpr uint32_t kPauseBeforeYmodemMs = 100;
constexpr uint32_t kPauseBeforePingMs = 50;
const uint8_t kLanReceivePreamble[2] = {0x00, 0x01};  // 256, little-endian

}  // namespace

int CQZ_CLI::ReceiveFile(const wchar_t* protocol, const wchar_t* source, const wchar_t* destination,
                         bool force, ProgressCallback progressCallback) {
    const std::wstring sourcePath = source != nullptr ? source : L"";
    std::wstring destinationPath = destination != nullptr ? destination : L"";
    uint8_t reply[kReceiveReplySize] = {};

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
            if (ExeCommand(L"#sys -o get -p ver -v sys", reply, kReceiveReplySize, 0) != 0 ||
                !EndsWithPrompt(reply, kReceiveReplySize))
                return SetError(kErrFileReception);
            ymodem = IsOldLanDevice(reinterpret_cast<const char*>(reply));
            break;
    }
    if (!IsYmodemName(protocol)) return SetError(kErrProtocolType);

    PathParts sourceParts;
    if (!SplitPath(sourcePath, sourceParts)) return SetError(kErrOpenFile);
    toMemory = 0;
    fileName = sourceParts.name + sourceParts.ext;
    if (fileName.size() > kMaxPath) return SetError(kErrOpenFile);
    if (fileName.size() > kMaxReceiveNameLength) return SetError(kErrFileName);
    progress = progressCallback;

    const wchar_t last = destinationPath.empty() ? L'\0' : destinationPath.back();
    if (last != L'\\' && last != L'/') destinationPath += L'\\';
    PathParts localParts;
    if (!SplitPath(destinationPath, localParts)) return SetError(kErrDestinationPath);
    localParts.name = sourceParts.name;
    localParts.ext = sourceParts.ext;
    std::wstring localPath;
    if (!JoinLocalPath(localParts, localPath)) return SetError(kErrDestinationPath);

    // A local package identical to the device's copy is kept as it is.
    if (!force && file.OpenRead(localPath, CLocalFile::Share::DenyWrite)) {
        uint8_t header[kPackageHeaderSize] = {};
        const int64_t headerLength = file.Read(header, sizeof header);
        file.Close();
        if (headerLength > 0 && IsPackageHeader(header, static_cast<size_t>(headerLength))) {
            bool identical = false;
            if (QueryDigest(*this, sourcePath, header, static_cast<size_t>(headerLength), reply,
                            kReceiveReplySize, identical) != 0)
                return SetError(kErrMd5Timeout);
            if (identical) return 0;
        }
    }

    if (!file.CreateTemporaryFor(localPath)) return SetError(kErrFileReception);
    const std::wstring temporaryPath = file.Path();
    const auto fail = [&](int code) {
        file.Close();
        RemoveFile(temporaryPath);
        return SetError(code);
    };

    int result = 0;
    if (ymodem) {
        const int command = ExeCommand(L"#fs -o receive -f " + sourcePath + L" -p ymodem", reply,
                                       kReceiveReplySize, 0);
        if (command != 0) return fail(kErrFileReception);
        if (!EndsWithPrompt(reply, kReceiveReplySize)) {
            // A refusal ('!') is a reading error on the device's side.
            const size_t n = strnlen(reinterpret_cast<const char*>(reply), kReceiveReplySize);
            return fail(n > 0 && reply[n - 1] == '!' ? kErrFileReading : kErrFileReception);
        }
        SleepMs(kPauseBeforeYmodemMs);
        if (portType == PortType::Lan) WriteData(kLanReceivePreamble, sizeof kLanReceivePreamble);
        result = YmodemReceive();
    } else {
        if (RunAccepted(*this, L"#fs -o receive -f " + sourcePath + L" -p direct01", reply,
                        kReceiveReplySize) != 0)
            return fail(kErrFileTransmission);
        result = Direct01Receive();
    }
    if (result != 0) return fail(kErrFileReception);

    SleepMs(kPauseBeforePingMs);
    if (RunAccepted(*this, L"#status -o ping", reply, kReceiveReplySize) != 0)
        return fail(kErrFileTransmission);
    file.Close();
    if (!ReplaceFile(temporaryPath, localPath)) {
        RemoveFile(temporaryPath);
        return SetError(kErrFileReception);
    }
    return 0;
}

}  // namespace kv
