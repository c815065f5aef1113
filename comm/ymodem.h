// YMODEM batch transfer with CRC-16: control bytes, time limits, result
// codes, and the pieces the sender and the receiver share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

class CQZ_CLI;

namespace ymodem {

constexpr uint8_t kSoh = 0x01;  // block with 128 data bytes
constexpr uint8_t kStx = 0x02;  // block with 1024 data bytes
constexpr uint8_t kEot = 0x04;  // end of the file's data
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kCrcRequest = 0x43;  // "C": next file or first data block, CRC mode

constexpr size_t kShortBlockBytes = 128;
constexpr size_t kLongBlockBytes = 1024;
// Start byte, number and complement before the data; two CRC bytes after.
constexpr size_t kHeadBytes = 3;
constexpr size_t kCrcBytes = 2;

constexpr int kMaxFailures = 5;
constexpr uint32_t kStartTimeoutMs = 3000;      // "C" for the sender, a start byte for the receiver
constexpr uint32_t kReplyTimeoutMs = 10000;     // ACK or NAK after a block or EOT
constexpr uint32_t kBlockBodyTimeoutMs = 1000;  // per byte of a block body
constexpr uint32_t kLineClearTimeoutMs = 1000;  // silence that ends discarding

// Results of YmodemSend and YmodemReceive. 0 is success.
enum Result : int {
    kOk = 0,
    kSendCancelledAtStart = 289,  // CAN while waiting for "C"
    kSendTooManyNaks = 291,       // fifth failure on a block or EOT, or a wrong reply to EOT
    kSendCancelled = 292,         // CAN while waiting for an acknowledgement
    kSendNoReply = 293,           // fifth failure, a reply time-out, after a block or EOT
    kSendNoStart = 297,           // fifth failure while waiting for "C"
    kSendNameTooLong = 298,       // name and length do not fit block 0; nothing was sent
    kSendSourceFailed = 299,      // the source could not be read
    kReceiveNoStart = 304,        // no start byte
    kReceiveBadStart = 305,       // a start byte other than SOH, STX, EOT or CAN
    kReceiveShortBlock = 306,     // block body incomplete
    kReceiveBadComplement = 307,  // number and complement do not add up to 255
    kReceiveWrongBlock = 309,     // neither the expected block nor a repeat
    kReceiveBadCrc = 310,         // data and CRC do not agree
    kReceiveBadHeader = 311,      // block 0 with a 0 first byte but other data
    kReceiveCancelled = 315,      // CAN instead of a start byte
    kReceiveWriteFailed = 316,    // the destination file could not be written
    kReceiveShortFile = 317,      // EOT before the length announced in block 0 arrived
    kReceiveSecondFile = 318,     // a second file's block 0 after the first file's EOT
    kReceiveNoLength = 319,       // block 0 whose length field holds no digit
};

// Completes the frame in `frame`, whose data bytes are in place: start
// byte (SOH for 128 data bytes, STX for 1024), number, complement, CRC.
// Returns the frame's length in bytes.
size_t SealBlock(uint8_t* frame, uint8_t number, size_t dataBytes);

// Writes CAN three times, one byte per write.
void WriteCancel(CQZ_CLI& c);

// Reads and drops bytes until a read gets nothing within
// kLineClearTimeoutMs.
void DiscardInput(CQZ_CLI& c);

}  // namespace ymodem
}  // namespace kv
