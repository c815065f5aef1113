// A pseudo-terminal line for the engine fuzz targets. The fuzz input is the
// device's side of the conversation, cut into pieces: two bytes of length
// (little-endian, 11 bits), then that many bytes, and so on. The device
// writes the first piece at once and each next piece when the line is
// quiet (the host has read everything and writes nothing), which is when a
// device answers: the host clears its input before each write, so a piece
// written earlier could be thrown away. It keeps whatever the host writes,
// and hangs up once the host has read the last piece, so that the host's
// next read fails at once instead of waiting out a protocol time limit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kv {
class CQZ_CLI;
}

namespace kv::fuzz {

using Bytes = std::vector<uint8_t>;

class FuzzLine {
  public:
    FuzzLine();
    ~FuzzLine();
    FuzzLine(const FuzzLine&) = delete;
    FuzzLine& operator=(const FuzzLine&) = delete;

    // Opens `c` on the slave: "COM" at 115200 baud, or "USB".
    int OpenHost(CQZ_CLI& c, bool usb) const;
    // Starts playing the device from a fuzz input (pieces as above).
    void Start(const uint8_t* input, size_t count);
    // Every device byte of the input, pieces joined.
    const Bytes& DeviceBytes() const { return device_; }
    // Ends the device side and returns every byte the host wrote.
    Bytes Finish();

  private:
    void Play();
    size_t PendingForHost() const;

    int master_ = -1;
    int slaveKeeper_ = -1;
    std::string slavePath_;
    Bytes device_;
    std::vector<size_t> pieceEnds_;  // offsets in device_ where each piece ends
    Bytes host_;
    std::atomic<bool> stop_{false};
    std::thread player_;
};

// A private folder for the target's files, removed at exit.
const std::string& ScratchDir();

// Bytes of a file, or an empty vector when it cannot be read.
Bytes ReadWholeFile(const std::string& path);

// True when `needle` occurs in `haystack` as one contiguous run.
bool Contains(const Bytes& haystack, const uint8_t* needle, size_t count);

}  // namespace kv::fuzz
