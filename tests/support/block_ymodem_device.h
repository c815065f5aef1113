// A scripted YMODEM device for the engine tests: it builds and reads
// blocks with its own code (bit-wise CRC), and plays either side.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "block_line.h"

namespace kv::test {

constexpr uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18;
constexpr uint8_t kC = 'C';

// One block frame: start byte (SOH when `blockBytes` is 128, else STX),
// number, complement, `data` padded with `pad` to `blockBytes`, CRC.
Bytes MakeBlock(uint8_t number, const Bytes& data, size_t blockBytes = 1024, uint8_t pad = 0);
// Block 0 data (128 bytes): name, 0, decimal length, zeros.
Bytes HeaderData(const std::string& name, uint64_t length);

struct ReadBlock {
    uint8_t start = 0;
    uint8_t number = 0;
    uint8_t complement = 0;
    Bytes data;
    bool crcOk = false;
};

// Reads one frame the host wrote. Without a SOH or STX start (another
// byte, or nothing in `timeoutMs`) the start byte is in `start` (0 for
// nothing) and nothing else was read.
ReadBlock ReadHostBlock(BlockLine& line, int timeoutMs = 5000);

// The device receiving from YmodemSend.
struct DeviceReceiveScript {
    std::set<int> nakArrivals;    // frame arrivals (0 = first block 0) answered with NAK
    int nakEots = 0;              // EOTs answered with NAK before the ACK
    std::set<int> lostArrivals;   // frame arrivals that get no answer at all
    int lostEots = 0;             // EOTs that get no answer, before those NAKed
    int noiseAfterArrival = -1;   // answer later frames with a noise byte
    int noiseLimit = 20;          // after this many noise answers, cancel
    int silentAfterArrival = -1;  // after ACKing this arrival, send nothing more
};

struct DeviceReceiveLog {
    Bytes header;                  // data of the first block 0
    std::vector<uint8_t> numbers;  // numbers of the data blocks taken (repeats not counted)
    Bytes data;                    // the data blocks' bytes, padding included
    int frames = 0;                // frames that arrived
    int eots = 0;
    bool nullBlock = false;  // the batch was closed with an all-zero block 0
    std::string fault;       // what went wrong on the device's side, if anything
    Bytes after;             // bytes that came after the last step (CAN, ...)
};

DeviceReceiveLog DeviceReceive(BlockLine& line, const DeviceReceiveScript& script = {});

// The device sending to YmodemReceive.
struct DeviceSendScript {
    size_t blockBytes = 1024;
    uint8_t pad = 0;
    std::set<uint32_t> repeatBlocks;  // data blocks (1-based count) sent twice
};

// Plays the whole batch with `bytes` as the file. Returns "" when every
// reply was the expected one, else a description of the first one that
// was not.
std::string DeviceSend(BlockLine& line, const std::string& name, const Bytes& bytes,
                       const DeviceSendScript& script = {});

}  // namespace kv::test
