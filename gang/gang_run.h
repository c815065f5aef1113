// A gang run: one operation on every listed device, at most `jobs` at once,
// each device on its own connection and worker thread, so that a failing or
// slow device neither stops nor slows the others.
#pragma once

#include <vector>

#include "device_entry.h"
#include "device_job.h"

namespace kv::gang {

struct GangSettings {
    uint32_t jobs = 1;
    bool json = false;       // one JSON line per device as it finishes
    bool liveLines = false;  // a live line per device, redrawn in place
};

// True when every device succeeded.
bool RunGang(const std::vector<DeviceEntry>& devices, const Operation& operation,
             const GangSettings& settings);

}  // namespace kv::gang
