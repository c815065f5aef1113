// A relay thread that joins a program on a pseudo-terminal of its own to
// another terminal side (a line): bytes go both ways, unchanged. The
// program's master is read in packet mode, so the relay also sees the
// program clear its input or output. Shared by the lrzsz interoperability
// tests and the lrzsz benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

namespace kv::test {

class PtyRelay {
  public:
    // How the program treats its input after it writes.
    enum class Habit {
        Plain,
        // It clears its input right after every reply it writes (rb does).
        // On a real line the next bytes are still on the wire then; through
        // a bare relay they could arrive first and be cleared away. So the
        // relay holds bytes toward the program until it has cleared its
        // input (packet mode reports that), for at most kClearWaitMs.
        ClearsInputAfterReply,
    };
    static constexpr int kClearWaitMs = 1000;

    // Called on the relay thread as bytes pass; any may be left empty.
    struct Hooks {
        // A chunk read from the line, before it goes on toward the program.
        std::function<void(const uint8_t* data, size_t count)> fromLine;
        // A chunk the program wrote (without the packet-mode header).
        std::function<void(const uint8_t* data, size_t count)> fromProgram;
        // The program cleared its input or output: the packet-mode status
        // byte (TIOCPKT_FLUSHREAD, TIOCPKT_FLUSHWRITE or both).
        std::function<void(uint8_t status)> cleared;
    };

    // Puts a program's master into packet mode. Do it before the program
    // starts, so that its first clear is reported.
    static bool EnablePacketMode(int programMaster);

    // `line` and `programMaster` stay the caller's; they must outlive the
    // relay. Nothing moves before Start().
    PtyRelay(int line, int programMaster, Habit habit, Hooks hooks);
    ~PtyRelay();
    PtyRelay(const PtyRelay&) = delete;
    PtyRelay& operator=(const PtyRelay&) = delete;

    // Starts the relay thread: false when it cannot be told to stop (no
    // pipe) or is running already. While it runs both descriptors are
    // non-blocking; their flags are restored when it stops.
    bool Start();
    // Tells the thread to stop and waits for it. The relay also stops by
    // itself when a side is gone (hung up).
    void Stop();

  private:
    void Run();
    void Loop();

    int line_;
    int programMaster_;
    Habit habit_;
    Hooks hooks_;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace kv::test
