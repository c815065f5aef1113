/*
 * Writes the wire log as text lines. Each recorded chunk becomes the channel name, a space and its
 * bytes in lowercase hex. Each note becomes a line starting with "# ". Before a successful Open,
 * both calls do nothing.
 */
#include "wire_log.h"

#include <cerrno>
#include <cstring>

namespace kv::sim {

WireLog::~WireLog() {
    if (file_ != nullptr) std::fclose(file_);
}

bool WireLog::Open(const std::string& path, std::string& error) {
    // The "e" mode flag opens the file close-on-exec.
    file_ = std::fopen(path.c_str(), "we");
    if (file_ == nullptr) {
        error = "cannot create the wire log " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void WireLog::Record(const char* channel, const uint8_t* data, size_t count) {
    if (file_ == nullptr || count == 0) return;
    static const char kDigits[] = "0123456789abcdef";
    std::string line = channel;
    // Example: channel "tcp" with bytes 0x41 0x0A gives the line "tcp 410a".
    line.reserve(line.size() + 2 + count * 2);
    line.push_back(' ');
    for (size_t i = 0; i < count; ++i) {
        line.push_back(kDigits[data[i] >> 4]);
        line.push_back(kDigits[data[i] & 0x0F]);
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushed after every line, so the log is complete up to the last call if the process is
    // killed.
    std::fflush(file_);
}

void WireLog::Note(const std::string& text) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "# %s\n", text.c_str());
    std::fflush(file_);
}

}  // namespace kv::sim
