// When the TCP channel asks the system to acknowledge every received
// segment at once (SIO_TCP_SET_ACK_FREQUENCY): the system's build number,
// read from the registry, decides.
#pragma once

#include <cstddef>

namespace kv {

// The registry value is read into a buffer of this size; a longer value
// counts as not read.
constexpr size_t kBuildNumberBytes = 40;

// `buildNumber` is the value "CurrentBuildNumber", or null when the key or
// the value could not be read. True (ask) unless the text converts in base
// 10 without error to a number below 10000.
bool AckRequestWanted(const wchar_t* buildNumber);

}  // namespace kv
