// direct01 receiver: asks for the length, takes exactly that many raw bytes
// and compares their CRC-32 with the one the device reports.
#include <algorithm>
#include <vector>

#include "crc32.h"
#include "direct01_reply.h"
#include "error_table.h"
#include "qz_cli.h"
#include "stop_request.h"

namespace kv {
namespace {

// The size of the reply buffer, and the step of the progress reports: the
// caller hears of every 1426 bytes, however the bytes arrive.
constexpr uint32_t kReceiveChunkBytes = 1426;

// The bare control line; the device answers it at every step.
constexpr const wchar_t* kHandshakeLine = L"@";

// The data buffer: each read takes as much as has arrived, up to the room
// left here and never past the announced length, and a full buffer (or the
// last bytes) goes through the CRC and into the file in one piece. A whole
// number of progress steps, so that serial reads stay in step with them,
// and at most 64 KiB.
constexpr uint32_t kDataBufferBytes = 45 * kReceiveChunkBytes;
static_assert(kDataBufferBytes <= 64 * 1024);

}  // namespace

int CQZ_CLI::Direct01Receive() {
    uint8_t reply[kReceiveChunkBytes];
    constexpr auto kCapacity = static_cast<int32_t>(kReceiveChunkBytes);
    if (SendFrame(kHandshakeLine) != 0) return SetError(kErrFileReception);
    if (AwaitFinalReply(*this, reply, kCapacity) != '>') return SetError(kErrFileReception);
    totalSize = ReplyNumber(reply, kCapacity);
    if (totalSize == 0) return 0;

    // Go ahead: the device streams the bytes without a reply of its own.
    if (SendFrame(kHandshakeLine) != 0) return SetError(kErrCommandExecution);
    doneSize = 0;
    uint32_t crc = kCrc32Initial;
    uint32_t remaining = totalSize;
    std::vector<uint8_t> data(std::min(kDataBufferBytes, totalSize));
    uint32_t filled = 0;
    while (remaining > 0) {
        const uint32_t room = std::min(static_cast<uint32_t>(data.size()) - filled, remaining);
        int32_t got = 0;
        if (ReadStreamSome(data.data() + filled, static_cast<int32_t>(room), got) != 0)
            return SetError(kErrFileReading);
        // A stop ends the transfer as a stopped wait does, also while the
        // bytes come so fast that no read has to wait.
        if (StopRequested()) return SetError(kErrFileReading);
        const auto count = static_cast<uint32_t>(got);
        filled += count;
        remaining -= count;
        if (filled == data.size() || remaining == 0) {
            crc = Crc32Update(crc, data.data(), filled);
            // Bytes that cannot be stored are not a success: a failed write
            // ends the transfer there, not at its end.
            if (!file.Write(data.data(), filled)) return SetError(kErrFileReception);
            filled = 0;
        }
        // One report for every step boundary this read crossed, and one
        // for the last bytes.
        const uint32_t done = totalSize - remaining;
        while (doneSize < done) {
            const uint32_t next = doneSize + (kReceiveChunkBytes - doneSize % kReceiveChunkBytes);
            if (next > done && done != totalSize) break;
            doneSize = std::min(next, done);
            if (progress != nullptr) progress(totalSize, doneSize);
        }
    }
    crc = ~crc;

    if (ExeCommand(kHandshakeLine, reply, kCapacity, 0) != 0 ||
        FrameMarker(reply, kCapacity) != '>') {
        return SetError(kErrFileReception);
    }
    return ReplyNumber(reply, kCapacity) == crc ? 0 : SetError(kErrFileTransmission);
}

}  // namespace kv
