// The simulator's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "faults.h"

namespace kv::sim {

struct Options {
    enum class Transport { kNone, kLan, kSerial };
    Transport transport = Transport::kNone;
    std::string lanAddress;  // "127.0.0.1:PORT" (PORT 0 picks a free one)
    std::string linkPath;    // serial: symlink to the pty slave
    std::string storeDir;
    std::string identity;  // the identity reply without its prompt
    std::string logPath;
    uint32_t lineRateBaud = 0;
    Faults faults;
    bool help = false;
};

// The identity reply of a device that passes the host's old-LAN test.
extern const char kDefaultIdentity[];
extern const char kUsageText[];

// Parses argv[1..]; false with `error` set for a bad command line.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

}  // namespace kv::sim
