// A file transfer of the host library against kv_devsim: the connection
// object opens the port, the device accepts the "#fs" command, and then the
// block protocol's engine alone is timed.
#pragma once

#include <cstdint>
#include <string>

#include "bench_result.h"

namespace kv::bench {

struct HostTransfer {
    enum class Link { Com, Usb, Lan };  // COM and USB: a pty; LAN: loopback
    enum class Protocol { Ymodem, Direct01 };
    Link link = Link::Com;
    Protocol protocol = Protocol::Ymodem;
    bool send = true;           // host to device; false: device to host
    uint32_t lineRateBaud = 0;  // COM only: kv_devsim paces the line
    // COM and USB: the host opens a pty of its own, joined to the
    // simulator's by a relay thread, the link shape of the lrzsz rows.
    bool relayed = false;
};

struct BenchSetup {
    std::string devsimPath;
    std::string workDir;  // scratch space of this run
};

// Moves `sourceFile` (`bytes` long) as `transfer` says and checks that the
// bytes arrived unchanged. `result` gets its times; the caller names it.
void RunHostTransfer(const BenchSetup& setup, const HostTransfer& transfer,
                     const std::string& sourceFile, uint64_t bytes, Result& result);

}  // namespace kv::bench
