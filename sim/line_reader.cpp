#include "line_reader.h"

namespace kv::sim {

Io ReadLine(Channel& channel, std::string& line, uint32_t timeoutMs) {
    line.clear();
    const TimeLimit limit(timeoutMs);
    for (;;) {
        uint8_t byte = 0;
        size_t got = 0;
        const Io r = channel.ReadSome(&byte, 1, got, limit);
        if (r == Io::kTimeout && !limit.Passed()) continue;
        if (r != Io::kOk) return r;
        if (byte == '\n') break;
        if (line.size() < kMaxLineBytes) line.push_back(static_cast<char>(byte));
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
    return Io::kOk;
}

}  // namespace kv::sim
