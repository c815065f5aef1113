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

}  // namespace kv::sim
