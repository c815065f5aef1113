// Fault switches: ways for a test to make the simulated device misbehave on
// purpose. Block and datagram numbers count within each transfer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::sim {

struct Faults {
    std::vector<std::string> refuse;  // command lines starting so get "!"
    std::string silentOn;             // no reply to this command nor to anything after it
    std::string silentAfter;          // reply to this command, then nothing more
    int nakBlock = -1;                // receiver NAKs this block once (0 = block 0)
    int corruptCrcBlock = -1;         // sender spoils the CRC of this block once
    int dropSentDatagram = 0;         // UDP: the k-th datagram sent is never sent
    int dropHostDatagram = 0;         // UDP: the k-th datagram from the host is ignored
    bool nakFirstEot = false;         // receiver NAKs the first EOT
    bool nakEveryEot = false;         // receiver NAKs every EOT
    int cancelBlock = -1;  // CAN instead of data block K (sender) or of its ACK (receiver)
    bool silentMidTransfer = false;  // half-way through a transfer the device goes quiet
    bool wrongCrc32 = false;         // direct01 reports a CRC-32 that is off by one bit
    bool closeMidTransfer = false;   // LAN: close the TCP connection half-way
    bool splitReplies = false;       // TCP: reply frames go out a few bytes at a time
    bool coalesceFrames = false;     // all frames of one reply go out in one write
};

// True when a command line starts with `prefix` (and the prefix is set).
inline bool Matches(std::string_view line, std::string_view prefix) {
    return !prefix.empty() && line.substr(0, prefix.size()) == prefix;
}

}  // namespace kv::sim
