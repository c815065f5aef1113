// A pseudo-terminal line for block-protocol tests: the test plays the device
// on the master side, the connection object opens the slave as its port.
// Unlike PtyPair the device side can hang up, and every read is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reference_data.h"

namespace kv {
class CQZ_CLI;
}

namespace kv::test {

class BlockLine {
  public:
    BlockLine();
    ~BlockLine();
    BlockLine(const BlockLine&) = delete;
    BlockLine& operator=(const BlockLine&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    // The device side, for tests that hand it to a relay.
    int master() const { return master_; }
    // Opens `c` on the slave: "COM" at 115200 baud, or "USB".
    int OpenHost(CQZ_CLI& c, bool usb = false) const;

    void Write(const void* data, size_t count);
    void Write(std::string_view text) { Write(text.data(), text.size()); }
    void Write(const Bytes& bytes) { Write(bytes.data(), bytes.size()); }
    void WriteByte(uint8_t byte) { Write(&byte, 1); }

    // Reads `count` bytes; fewer when `timeoutMs` passes first.
    Bytes Read(size_t count, int timeoutMs = 5000);
    // One byte, or -1 when none came within `timeoutMs`.
    int ReadByte(int timeoutMs = 5000);
    // Bytes up to and including the next line feed (bounded by `timeoutMs`).
    std::string ReadLine(int timeoutMs = 5000);
    // Whatever arrives until `silenceMs` pass without a byte.
    Bytes ReadUntilSilent(int silenceMs = 300);

    // Closes the device side: the host's reads fail at once from then on.
    void HangUp();

  private:
    int master_ = -1;
    int slaveKeeper_ = -1;
    std::string slavePath_;
};

}  // namespace kv::test
