/*
 * Checks a device path written by the host and maps it to a '/'-separated relative path. It
 * refuses a leading '/', a leading double backslash, controls, DEL, ':', "..", components over 255
 * bytes and a trailing separator. A single leading backslash, empty components and "." are
 * dropped, so "\images\.\a.bin" gives "images/a.bin".
 */
#include "device_path.h"

namespace kv::sim {
namespace {

constexpr size_t kMaxComponentBytes = 255;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

}  // namespace

bool MapDevicePath(std::string_view devicePath, std::string& relative) {
    relative.clear();
    if (devicePath.empty() || devicePath[0] == '/') return false;
    if (devicePath.size() >= 2 && devicePath[0] == '\\' && devicePath[1] == '\\') return false;
    for (const char c : devicePath) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == ':') return false;
    }
    size_t at = 0;
    while (at < devicePath.size()) {
        size_t end = at;
        while (end < devicePath.size() && !IsSeparator(devicePath[end])) ++end;
        const std::string_view part = devicePath.substr(at, end - at);
        // At the last component, at goes one past the size, which ends the loop.
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." || part.size() > kMaxComponentBytes) return false;
        if (!relative.empty()) relative.push_back('/');
        relative.append(part);
    }
    // A path ending in a separator names a directory, not a file.
    if (IsSeparator(devicePath.back())) return false;
    // A path made only of "." components maps to nothing and is refused.
    return !relative.empty();
}

// The name after the last '\' or '/': "\images\a.bin" gives "a.bin", and a path with no separator
// is returned whole.
std::string DeviceFileName(std::string_view devicePath) {
    const size_t slash = devicePath.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? devicePath : devicePath.substr(slash + 1));
}

}  // namespace kv::sim
