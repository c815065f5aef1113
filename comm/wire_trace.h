// A trace of the bytes on the wire: every read and write of a channel, in
// the shape of the simulator's wire log, with the direction in the channel
// word:
//
//   <channel>-<out|in> <hex>     channel is serial, tcp or udp; hex is the
//                                bytes in lower-case hexadecimal, two digits
//                                per byte; one line per write or read
//
// The channels call Record on the trace they were given; the library itself
// never writes anywhere. kv_cmds traces to standard error ("-verbose TRUE"),
// the shared library to the file named by KV_COMM_TRACE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

enum class WireDirection { Out, In };

class WireTrace {
  public:
    virtual ~WireTrace() = default;
    virtual void Record(const char* channel, WireDirection direction, const uint8_t* data,
                        size_t count) = 0;
    // A device command that a file transfer is about to run (identity,
    // digest query, the transfer itself, the closing ping), for a reader
    // who wants the steps as well as the bytes.
    virtual void Command(const std::wstring& /*command*/) {}
};

// One trace line, line feed included: "serial-out 2373...0a\n".
std::string FormatWireLine(const char* channel, WireDirection direction, const uint8_t* data,
                           size_t count);

// Records on `trace` when there is one and `count` is positive.
inline void TraceWire(WireTrace* trace, const char* channel, WireDirection direction,
                      const void* data, long count) {
    if (trace != nullptr && count > 0)
        trace->Record(channel, direction, static_cast<const uint8_t*>(data),
                      static_cast<size_t>(count));
}

}  // namespace kv
