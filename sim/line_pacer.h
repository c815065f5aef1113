// Paces one direction of the serial line to a baud rate: with 8N1 framing a
// byte takes ten bit times, so the line moves BAUD / 10 bytes per second.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::sim {

class LinePacer {
  public:
    explicit LinePacer(uint32_t baud) : baud_(baud) {}

    bool enabled() const { return baud_ != 0; }
    // The largest piece to move at once: about 10 ms of line time.
    size_t ChunkBytes() const;
    // Waits until `count` more bytes could have crossed the line. False when
    // a stop was asked meanwhile.
    bool Pace(size_t count);

  private:
    uint32_t baud_;
    uint64_t lineFreeMicros_ = 0;  // when the line is idle again
};

}  // namespace kv::sim
