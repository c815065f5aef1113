// What the device sides of the block protocols share: where their bytes go,
// the fault switches, and how a transfer ended.
#pragma once

#include <functional>
#include <string>

#include "channel.h"
#include "faults.h"

namespace kv::sim {

enum class TransferEnd { kDone, kFailed, kClosed, kStopped };

struct TransferLink {
    Channel& channel;  // the serial line, the UDP socket or the TCP connection
    const Faults& faults;
    bool lan = false;
    // Ends the host's TCP connection (the close-mid-transfer fault).
    std::function<void()> closeConnection;
    std::string why;  // what went wrong, for the diagnostics
};

// The end of a transfer whose I/O returned `io` (not kOk).
inline TransferEnd EndFor(Io io, TransferLink& link, const char* what) {
    switch (io) {
        case Io::kClosed:
            link.why = std::string(what) + ": the host went away";
            return TransferEnd::kClosed;
        case Io::kStopped:
            link.why = "stopped";
            return TransferEnd::kStopped;
        case Io::kTimeout:
            link.why = std::string(what) + ": no answer in time";
            break;
        case Io::kFailed:
            link.why = std::string(what) + ": I/O error";
            break;
        case Io::kOk:
            break;
    }
    return TransferEnd::kFailed;
}

// Ends the connection for the close-mid-transfer fault.
inline TransferEnd CloseMidTransfer(TransferLink& link) {
    link.why = "connection closed in the middle of the transfer (fault)";
    if (link.closeConnection) link.closeConnection();
    return TransferEnd::kClosed;
}

// The silent-mid-transfer fault: from now on nothing is written, and what
// the host sends is read and dropped (so a host that is still writing is
// never held up), until the host goes away or the simulator stops.
inline TransferEnd GoSilent(TransferLink& link) {
    link.why = "silent in the middle of the transfer (fault)";
    uint8_t sink[4096];
    for (;;) {
        size_t got = 0;
        const Io r = link.channel.ReadSome(sink, sizeof sink, got, TimeLimit(1000));
        if (r == Io::kOk || r == Io::kTimeout) continue;
        return r == Io::kStopped ? TransferEnd::kStopped : TransferEnd::kClosed;
    }
}

// True when a fault acts half-way through a transfer: the close (LAN only)
// or the silence.
inline bool StopsMidTransfer(const TransferLink& link) {
    return (link.faults.closeMidTransfer && link.lan) || link.faults.silentMidTransfer;
}

// What that fault does, once the transfer is half-way.
inline TransferEnd StopMidTransfer(TransferLink& link) {
    return link.faults.silentMidTransfer ? GoSilent(link) : CloseMidTransfer(link);
}

}  // namespace kv::sim
