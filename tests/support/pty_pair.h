// A pseudo-terminal pair for tests: the test plays the device on the master
// side, the code under test opens the slave as its serial port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::test {

class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }
    std::wstring slavePathW() const { return std::wstring(slavePath_.begin(), slavePath_.end()); }

    // Writes bytes to the master side (the device speaking).
    void Write(const std::string& bytes);
    // Reads what the host sent: waits up to `timeoutMs` for `count` bytes.
    std::string Read(size_t count, int timeoutMs = 5000);
    // Reads whatever arrives until `timeoutMs` of silence.
    std::string ReadAvailable(int timeoutMs = 200);

  private:
    int master_ = -1;
    int slaveKeeper_ = -1;  // keeps the line up while the host closes and reopens
    std::string slavePath_;
};

}  // namespace kv::test
