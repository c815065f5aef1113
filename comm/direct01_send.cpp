// direct01 sender: announces the length, streams the file's bytes in large
// unacknowledged writes and compares the CRC-32 the device reports.
#include <algorithm>
#include <memory>
#include <string>

#include "crc32.h"
#include "direct01_reply.h"
#include "error_table.h"
#include "qz_cli.h"

namespace kv {
namespace {

// Largest raw write, and the size of the one buffer for chunks and replies.
constexpr uint32_t kSendChunkBytes = 65536;

// "@h" and the length as eight lower-case hexadecimal digits.
std::wstring LengthLine(uint32_t length) {
    std::wstring line = L"@h00000000";
    for (size_t i = line.size(); length != 0; length >>= 4) {
        line[--i] = L"0123456789abcdef"[length & 0xFu];
    }
    return line;
}

}  // namespace

int CQZ_CLI::Direct01Send() {
    if (SendFrame(LengthLine(totalSize)) != 0) return SetError(kErrFileTransmission);
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kSendChunkBytes);
    const auto capacity = static_cast<int32_t>(kSendChunkBytes);
    if (AwaitFinalReply(*this, buffer.get(), capacity) != '>') {
        return SetError(kErrFileTransmission);
    }
    if (totalSize == 0) return 0;

    doneSize = 0;
    uint32_t crc = kCrc32Initial;
    uint32_t remaining = totalSize;
    while (remaining > 0) {
        const uint32_t chunk = std::min(kSendChunkBytes, remaining);
        // The device counts the bytes; a file that gives fewer cannot finish.
        if (file.Read(buffer.get(), chunk) != static_cast<int64_t>(chunk)) {
            return SetError(kErrFileTransmission);
        }
        if (WriteStream(buffer.get(), static_cast<int32_t>(chunk)) != 0) {
            return SetError(kErrFileTransmission);
        }
        crc = Crc32Update(crc, buffer.get(), chunk);
        remaining -= chunk;
        doneSize += chunk;
        if (progress != nullptr) progress(totalSize, doneSize);
    }
    crc = ~crc;

    if (GetFrame(buffer.get(), capacity, 0) != 0 || FrameMarker(buffer.get(), capacity) != '>') {
        return SetError(kErrFileTransmission);
    }
    return ReplyNumber(buffer.get(), capacity) == crc ? 0 : SetError(kErrFileTransmission);
}

}  // namespace kv
