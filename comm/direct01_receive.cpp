// direct01 receiver: asks for the length, takes exactly that many raw bytes
// and compares their CRC-32 with the one the device reports.
#include <algorithm>
#include <vector>

#include "crc32.h"
#include "direct01_reply.h"
#include "error_table.h"
#include "qz_cli.h"

namespace kv {
namespace {

// Largest raw read, and the size of the one buffer for chunks and replies.
constexpr uint32_t kReceiveChunkBytes = 1426;

// The bare control line; the device answers it at every step.
constexpr const wchar_t* kHandshakeLine = L"@";

// Received bytes are gathered and written to the file in pieces of this
// size: one file write per 1426-byte chunk would cost as much as the
// receive itself.
constexpr size_t kFileWriteBytes = 64 * 1024;

}  // namespace

int CQZ_CLI::Direct01Receive() {
    uint8_t buffer[kReceiveChunkBytes];
    constexpr auto kCapacity = static_cast<int32_t>(kReceiveChunkBytes);
    if (SendFrame(kHandshakeLine) != 0) return SetError(kErrFileReception);
    if (AwaitFinalReply(*this, buffer, kCapacity) != '>') return SetError(kErrFileReception);
    totalSize = ReplyNumber(buffer, kCapacity);
    if (totalSize == 0) return 0;

    // Go ahead: the device streams the bytes without a reply of its own.
    if (SendFrame(kHandshakeLine) != 0) return SetError(kErrCommandExecution);
    doneSize = 0;
    uint32_t crc = kCrc32Initial;
    uint32_t remaining = totalSize;
    std::vector<uint8_t> pending;
    pending.reserve(kFileWriteBytes + kReceiveChunkBytes);
    while (remaining > 0) {
        const uint32_t chunk = std::min(kReceiveChunkBytes, remaining);
        if (ReadStream(buffer, static_cast<int32_t>(chunk)) != 0) return SetError(kErrFileReading);
        crc = Crc32Update(crc, buffer, chunk);
        pending.insert(pending.end(), buffer, buffer + chunk);
        remaining -= chunk;
        // Bytes that cannot be stored are not a success.
        if ((pending.size() >= kFileWriteBytes || remaining == 0) &&
            !file.Write(pending.data(), static_cast<uint32_t>(pending.size())))
            return SetError(kErrFileReception);
        if (pending.size() >= kFileWriteBytes || remaining == 0) pending.clear();
        doneSize += chunk;
        if (progress != nullptr) progress(totalSize, doneSize);
    }
    crc = ~crc;

    if (ExeCommand(kHandshakeLine, buffer, kCapacity, 0) != 0 ||
        FrameMarker(buffer, kCapacity) != '>') {
        return SetError(kErrFileReception);
    }
    return ReplyNumber(buffer, kCapacity) == crc ? 0 : SetError(kErrFileTransmission);
}

}  // namespace kv
