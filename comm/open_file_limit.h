// How many files and sockets the process may hold open. A program that
// serves many devices at once needs several descriptors per device (a LAN
// device: a TCP and a UDP socket), more than the usual soft limit of 1024
// allows for a few hundred devices.
#pragma once

#include <cstdint>

namespace kv {

// Raises the soft limit on open descriptors to the hard limit and returns
// the limit then in force (0 when it cannot be told).
uint64_t RaiseOpenFileLimit();

}  // namespace kv
