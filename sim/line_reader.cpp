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
    // Leftovers of a block transfer (a receiver's last "C", a stray ACK)
    // may come before the '#' or '@' that starts the next command line.
    const size_t start = line.find_first_of("#@");
    if (start != std::string::npos && start > 0) line.erase(0, start);
    return Io::kOk;
}

}  // namespace kv::sim
