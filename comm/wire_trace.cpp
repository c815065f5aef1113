/*
 * Builds one trace line from a channel word, a direction suffix, each byte as two lower-case hex
 * digits, and a line feed.
 */
#include "wire_trace.h"

namespace kv {

std::string FormatWireLine(const char* channel, WireDirection direction, const uint8_t* data,
                           size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string line = channel;
    line += direction == WireDirection::Out ? "-out " : "-in ";
    line.reserve(line.size() + count * 2 + 1);
    for (size_t i = 0; i < count; ++i) {
        // High nibble first, so byte 0xA5 gives "a5".
        line.push_back(kDigits[data[i] >> 4]);
        line.push_back(kDigits[data[i] & 0x0F]);
    }
    line.push_back('\n');
    return line;
}

}  // namespace kv
