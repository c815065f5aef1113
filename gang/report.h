// What kv_gang shows: a live line per device while the run goes on, a
// summary table at the end, or one JSON object per device for scripts.
#pragma once

#include <string>
#include <vector>

#include "device_entry.h"
#include "device_job.h"

namespace kv::gang {

// "LAN 127.0.0.1:4000   sending    45%   1.20 MB/s" padded to `labelWidth`.
std::wstring LiveLine(const DeviceEntry& entry, const Operation& op, const DeviceStatus& status,
                      uint32_t nowMs, size_t labelWidth);

// One line per device (device, result, seconds, message) and a count line.
std::wstring SummaryTable(const std::vector<DeviceEntry>& devices,
                          const std::vector<DeviceStatus>& statuses);

// {"device":...,"ok":...,"code":...,"message":...} and the rest, no line feed.
std::string JsonLine(const DeviceEntry& entry, const Operation& op, const DeviceStatus& status);

// `text` as a JSON string, quotes included. Bytes that were not valid
// UTF-8 on the way in become U+FFFD, so the line stays valid UTF-8.
std::string JsonString(std::wstring_view text);

}  // namespace kv::gang
