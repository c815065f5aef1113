// A byte channel between the simulated device and the host: the pty master,
// a TCP connection, or the UDP socket (datagrams read as one byte stream).
// Reads go through one buffer, so a command line and the bytes after it can
// be taken in pieces of any size; every byte read is put in the wire log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sim_clock.h"
#include "wire_log.h"

namespace kv::sim {

// kClosed: the host went away. kStopped: the simulator was asked to stop.
enum class Io { kOk, kTimeout, kClosed, kStopped, kFailed };

class Channel {
  public:
    Channel(const char* logName, WireLog& log);
    virtual ~Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Reads at least one and at most `max` bytes within the limit.
    Io ReadSome(uint8_t* buffer, size_t max, size_t& got, const TimeLimit& limit);
    // Reads exactly `count` bytes within `timeoutMs` in total.
    Io ReadExact(uint8_t* buffer, size_t count, uint32_t timeoutMs);
    Io ReadByte(uint8_t& byte, uint32_t timeoutMs);
    // Reads and drops bytes until none came for `quietMs`.
    Io DrainUntilQuiet(uint32_t quietMs);
    // Gives back the one byte that the last ReadSome took, for the next read.
    void UnreadByte() {
        if (begin_ > 0) --begin_;
    }
    // Forgets the bytes read but not yet taken.
    void DropBuffered() { begin_ = end_ = 0; }

    // Writes all bytes (one datagram on UDP).
    virtual Io Write(const uint8_t* data, size_t count) = 0;
    Io Write(std::string_view text) {
        return Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    Io WriteByte(uint8_t byte) { return Write(&byte, 1); }

  protected:
    // Reads what the transport has, at most `max` bytes (one datagram on UDP).
    virtual Io Fill(uint8_t* buffer, size_t max, size_t& got, const TimeLimit& limit) = 0;
    WireLog& log() { return log_; }

  private:
    static constexpr size_t kBufferBytes = 65536;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    const char* logName_;
    WireLog& log_;
};

}  // namespace kv::sim
