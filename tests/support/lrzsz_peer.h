// A third-party YMODEM peer for interoperability tests: one of Debian's
// lrzsz programs (sb, rb) runs on a pseudo-terminal of its own, and a relay
// thread copies bytes between that terminal and the device side of the
// host's line, both ways, unchanged (PtyRelay).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "block_line.h"
#include "pty_relay.h"

namespace kv::test {

constexpr const char* kLrzszSb = "/usr/bin/sb";
constexpr const char* kLrzszRb = "/usr/bin/rb";

class LrzszPeer {
  public:
    // How the program treats its input after it writes (rb clears it after
    // every reply; see PtyRelay::Habit).
    using Habit = PtyRelay::Habit;

    // Starts `argv` (program path first) in `workDir`, its standard input
    // and output on its own terminal, its diagnostics in workDir/peer.log.
    // `line` is the far side the relay joins it to: the device side of a
    // test line, a simulator's pty, or a connected datagram socket (one
    // datagram per chunk each way). It stays the caller's.
    LrzszPeer(int line, const std::vector<std::string>& argv,
              const std::filesystem::path& workDir, Habit habit = Habit::Plain);
    LrzszPeer(BlockLine& hostLine, const std::vector<std::string>& argv,
              const std::filesystem::path& workDir, Habit habit = Habit::Plain)
        : LrzszPeer(hostLine.master(), argv, workDir, habit) {}
    ~LrzszPeer();
    LrzszPeer(const LrzszPeer&) = delete;
    LrzszPeer& operator=(const LrzszPeer&) = delete;

    bool started() const { return pid_ > 0; }
    // Waits at most `timeoutMs` for the program to end: its exit status, or
    // -1 when it is still running (or ended by a signal).
    int Wait(int timeoutMs);
    // What the program wrote to its diagnostics.
    std::string Log() const;
    // Every byte the program wrote toward the host so far, and every byte
    // the host wrote toward the program.
    Bytes FromPeer() const;
    Bytes FromHost() const;
    // One line per chunk relayed: time, origin, size and first bytes; and
    // the program's clearing of its input or output.
    std::string Trace() const;
    // The program has thrown away output of its own that the relay had not
    // taken yet (a terminal's drain does not wait for the far side of a
    // pseudo-terminal, so a drain-then-discard can lose the last bytes).
    bool DiscardedOutput() const { return discardedOutput_; }
    // Stops relaying: from now on the line is the caller's alone, and
    // FromHost holds every byte the relay took from it.
    void StopRelay() { relay_->Stop(); }

  private:
    void Note(const char* from, const uint8_t* data, size_t count);

    int master_ = -1;
    int slave_ = -1;
    int pidfd_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    std::filesystem::path logPath_;
    mutable std::mutex mutex_;
    Bytes fromPeer_;
    Bytes fromHost_;
    std::atomic<bool> discardedOutput_{false};
    std::string trace_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::optional<PtyRelay> relay_;
};

}  // namespace kv::test
