// One device's part of a gang run: open, one operation, close, with its
// state and progress readable from other threads while it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "device_entry.h"

namespace kv::gang {

struct Operation {
    enum class Kind { None, Command, SendFile, GetFile } kind = Kind::None;
    std::wstring argument;  // the command text, the local file or the device file
    std::wstring dest;
    uint32_t timeoutMs = 60000;
    bool force = false;
};

enum class DeviceState : int { Waiting, Connecting, Working, Succeeded, Failed, NotStarted };

// Written by the device's worker; the live view reads the atomics at any
// time, the rest once `state` says the device has finished.
struct DeviceStatus {
    std::atomic<DeviceState> state{DeviceState::Waiting};
    std::atomic<uint32_t> total{0};
    std::atomic<uint32_t> done{0};
    std::atomic<uint32_t> startMs{0};  // ticks after the run's start
    std::atomic<uint32_t> endMs{0};

    int code = 0;            // the connection's error code; 0 also for a refused command
    std::wstring message;    // what kv_cmds prints for this outcome (may be empty)
    std::wstring localPath;  // a fetched file
};

// Runs `operation` on one device. `runStartTick` is the run's start on the
// millisecond counter.
void RunDevice(const DeviceEntry& entry, const Operation& operation, uint32_t runStartTick,
               DeviceStatus& status);

// The operation's name in reports: "command", "sendfile", "getfile".
const wchar_t* OperationName(Operation::Kind kind);

}  // namespace kv::gang
