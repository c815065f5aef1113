// A third-party YMODEM peer for interoperability tests: one of Debian's
// lrzsz programs (sb, rb) runs on a pseudo-terminal of its own, and a relay
// thread copies bytes between that terminal and the device side of the
// host's line, both ways, unchanged (toward the peer after a short line
// delay).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "block_line.h"

namespace kv::test {

constexpr const char* kLrzszSb = "/usr/bin/sb";
constexpr const char* kLrzszRb = "/usr/bin/rb";

class LrzszPeer {
  public:
    // Starts `argv` (program path first) in `workDir`, its standard input
    // and output on its own terminal, its diagnostics in workDir/peer.log.
    LrzszPeer(BlockLine& hostLine, const std::vector<std::string>& argv,
              const std::filesystem::path& workDir);
    ~LrzszPeer();
    LrzszPeer(const LrzszPeer&) = delete;
    LrzszPeer& operator=(const LrzszPeer&) = delete;

    bool started() const { return pid_ > 0; }
    // Waits at most `timeoutMs` for the program to end: its exit status, or
    // -1 when it is still running (or ended by a signal).
    int Wait(int timeoutMs);
    // What the program wrote to its diagnostics.
    std::string Log() const;
    // Every byte the program wrote toward the host so far.
    Bytes FromPeer() const;

  private:
    void Relay(int hostMaster);
    void RelayLoop(int hostMaster);

    int master_ = -1;
    int slave_ = -1;
    int stopPipe_[2] = {-1, -1};
    int pidfd_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    std::filesystem::path logPath_;
    mutable std::mutex mutex_;
    Bytes fromPeer_;
    std::thread relay_;
};

}  // namespace kv::test
