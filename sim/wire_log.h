// The wire log: every byte the host sent, by channel, one line per read.
//
//   <channel> <hex>      channel is serial, tcp or udp; hex is the bytes in
//                        lower-case hexadecimal, two digits per byte
//   # <note>             events: a host came or left, a fault acted
//
// Lines are flushed as they are written, so a test may read the file while
// the simulator runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kv::sim {

class WireLog {
  public:
    WireLog() = default;
    ~WireLog();
    WireLog(const WireLog&) = delete;
    WireLog& operator=(const WireLog&) = delete;

    // Creates (or truncates) the log file; without a call the log stays off.
    bool Open(const std::string& path, std::string& error);
    void Record(const char* channel, const uint8_t* data, size_t count);
    void Note(const std::string& text);

  private:
    std::FILE* file_ = nullptr;
};

}  // namespace kv::sim
