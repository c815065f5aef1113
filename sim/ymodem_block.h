// YMODEM wire format: control bytes, block frames, block 0.
//
// Frame: SOH (128 data bytes) or STX (1024), block number, 255 - number,
// data, CRC-16/XMODEM of the data, high byte first.
// Block 0: file name, 0 byte, length in decimal; a sender may add more
// fields after a space (date, mode). An empty name ends the batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::sim {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kCrcRequest = 'C';
constexpr uint8_t kPadByte = 0x1A;

constexpr size_t kSmallBlockBytes = 128;
constexpr size_t kLargeBlockBytes = 1024;
constexpr size_t kFrameOverheadBytes = 5;  // start, number, complement, CRC
constexpr size_t kMaxFrameBytes = kLargeBlockBytes + kFrameOverheadBytes;

// Fills frame[0..] with a whole frame around `data` (128 or 1024 bytes,
// already padded) and returns its length.
size_t BuildFrame(uint8_t* frame, uint8_t number, const uint8_t* data, size_t dataBytes);

// Checks a frame body read after its start byte: number, complement, data,
// CRC (dataBytes + 4 bytes).
bool FrameBodyValid(const uint8_t* body, size_t dataBytes);

struct BlockZero {
    bool endOfBatch = false;  // empty name
    std::string name;
    bool lengthKnown = false;
    uint64_t length = 0;
};

BlockZero ParseBlockZero(const uint8_t* data, size_t dataBytes);

// Block 0 as this device sends it: name, 0 byte, decimal length, zeros.
void BuildBlockZero(uint8_t* data, const std::string& name, uint64_t length);

}  // namespace kv::sim
