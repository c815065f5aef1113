// The options of kv_cmds that its first version did not have: -progress,
// -verbose and -verify, each TRUE or FALSE in any letter case. When none is
// given the program behaves, byte for byte, as it did before them.
#pragma once

#include <string>

#include "options.h"

namespace kv::cli {

struct ExtraOptions {
    bool progress = false;  // transfer progress on standard error
    bool verbose = false;   // steps, system reasons and a wire trace on standard error
    bool verify = false;    // after a send, compare the device's digest with the file's
};

// Reads the values; false with the error line in `message` when one is
// neither TRUE nor FALSE.
bool ParseExtraOptions(const Options& options, ExtraOptions& extras, std::wstring& message);

}  // namespace kv::cli
