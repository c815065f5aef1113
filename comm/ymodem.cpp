/*
 * Shared YMODEM helpers that frame a block with its number, complement and CRC, send a cancel, and
 * drain the line.
 */
#include "ymodem.h"

#include "crc16.h"
#include "qz_cli.h"

namespace kv::ymodem {

size_t SealBlock(uint8_t* frame, uint8_t number, size_t dataBytes) {
    frame[0] = dataBytes == kShortBlockBytes ? kSoh : kStx;
    frame[1] = number;
    // For example, block 1 carries 254, so the two always sum to 255.
    frame[2] = static_cast<uint8_t>(255 - number);
    const uint16_t crc = Crc16Xmodem(frame + kHeadBytes, dataBytes);
    frame[kHeadBytes + dataBytes] = static_cast<uint8_t>(crc >> 8);
    frame[kHeadBytes + dataBytes + 1] = static_cast<uint8_t>(crc & 0xFFu);
    return kHeadBytes + dataBytes + kCrcBytes;
}

void WriteCancel(CQZ_CLI& c) {
    for (int i = 0; i < 3; ++i) c.WriteData(&kCan, 1);
}

void DiscardInput(CQZ_CLI& c) {
    uint8_t byte = 0;
    // A result of 0 means a byte arrived, and any other result ends the loop.
    while (c.ReadData(&byte, 1, kLineClearTimeoutMs) == 0) {
    }
}

}  // namespace kv::ymodem
