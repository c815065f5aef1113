/*
 * Builds and checks YMODEM block frames and packs and parses block 0. The sender builds frames in
 * place, and the receiver checks frame bodies it reads after their start byte.
 */
#include "ymodem_block.h"

#include <algorithm>
#include <cstring>

#include "crc16.h"

namespace kv::sim {

size_t BuildFrame(uint8_t* frame, uint8_t number, const uint8_t* data, size_t dataBytes) {
    frame[0] = dataBytes == kLargeBlockBytes ? kStx : kSoh;
    frame[1] = number;
    frame[2] = static_cast<uint8_t>(255 - number);
    // The sender already puts the data at frame + 3, so the copy is skipped then; memmove copes
    // with other overlapping input.
    if (frame + 3 != data) std::memmove(frame + 3, data, dataBytes);
    const uint16_t crc = Crc16Xmodem(frame + 3, dataBytes);
    frame[3 + dataBytes] = static_cast<uint8_t>(crc >> 8);
    frame[4 + dataBytes] = static_cast<uint8_t>(crc & 0xFF);
    // For example, 128 data bytes give a 133-byte frame.
    return dataBytes + kFrameOverheadBytes;
}

bool FrameBodyValid(const uint8_t* body, size_t dataBytes) {
    // The number and its complement must add up to 0xFF modulo 256, for example 3 and 252.
    if (static_cast<uint8_t>(body[0] + body[1]) != 0xFF) return false;
    // Over data and CRC together the CRC comes out 0.
    return Crc16Xmodem(body + 2, dataBytes + 2) == 0;
}

BlockZero ParseBlockZero(const uint8_t* data, size_t dataBytes) {
    BlockZero block;
    if (data[0] == 0) {
        block.endOfBatch = true;
        return block;
    }
    size_t at = 0;
    while (at < dataBytes && data[at] != 0) block.name.push_back(static_cast<char>(data[at++]));
    // Steps over the 0 byte that ends the name. The digits then stop at the first non-digit, so a
    // space and any later fields are ignored.
    ++at;
    while (at < dataBytes && data[at] == ' ') ++at;
    while (at < dataBytes && data[at] >= '0' && data[at] <= '9') {
        block.lengthKnown = true;
        block.length = block.length * 10 + static_cast<uint64_t>(data[at++] - '0');
    }
    return block;
}

void BuildBlockZero(uint8_t* data, const std::string& name, uint64_t length) {
    std::memset(data, 0, kSmallBlockBytes);
    const std::string digits = std::to_string(length);
    // Name, 0 byte, digits and a closing 0 byte must fit the 128 bytes.
    const size_t nameBytes = std::min(name.size(), kSmallBlockBytes - digits.size() - 2);
    std::memcpy(data, name.data(), nameBytes);
    std::memcpy(data + nameBytes + 1, digits.data(), digits.size());
}

}  // namespace kv::sim
