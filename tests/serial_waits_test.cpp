// How the serial channel's reads end: another reader of the same port, a
// device that falls silent, a stop request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "pty_pair.h"
#include "qz_cli.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::PtyPair;

class SerialWaits : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(c.OpenCommPort(L"COM", (pty.slavePathW() + L",115200").c_str()), 0);
    }
    PtyPair pty;
    CQZ_CLI c;
};

// Another program reading the port (a "cat" on it) may take a byte that
// poll() announced to the host. The host's read then finds nothing and must
// go on waiting within its limit, never block past it.
TEST_F(SerialWaits, AByteTakenByAnotherReaderNeverBlocksTheRead) {
    const int other = open(pty.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    std::atomic<bool> done{false};
    std::atomic<bool> ended{false};
    std::atomic<int> taken{0};
    std::thread cat([&] {
        char byte = 0;
        while (!done && read(other, &byte, 1) == 1) ++taken;
        ended = true;
    });
    int hung = 0;
    for (int round = 0; round < 20 && hung == 0; ++round) {
        auto read = std::async(std::launch::async, [this] {
            uint8_t byte = 0;
            return c.ReadData(&byte, 1, 300);
        });
        std::this_thread::sleep_for(30ms);  // both readers wait for the byte
        pty.Write("x");
        if (read.wait_for(10s) != std::future_status::ready) {
            ++hung;
            // Set the stuck read free, so the test can end.
            while (read.wait_for(100ms) != std::future_status::ready) pty.Write("y");
        }
        read.get();
    }
    EXPECT_EQ(hung, 0);
    EXPECT_GT(taken.load(), 0);  // the other reader did take bytes
    done = true;
    while (!ended) {
        pty.Write("z");  // wakes the other reader's blocking read
        std::this_thread::sleep_for(10ms);
    }
    cat.join();
    close(other);
}

// The per-byte time limit is also the longest silence between two bytes:
// a device that stops in the middle fails the read once that long passed
// without a byte, although the total for all bytes is far from used.
TEST_F(SerialWaits, ASilenceLongerThanThePerByteLimitFailsTheRead) {
    std::thread device([this] {
        pty.Write("a");
        std::this_thread::sleep_for(1500ms);
        pty.Write(std::string(39, 'b'));
    });
    uint8_t buffer[40] = {};
    // 40 bytes at 100 ms each: 4 s in total, 100 ms of silence at most.
    EXPECT_EQ(c.ReadData(buffer, 40, 100), 11);
    device.join();
    EXPECT_EQ(c.ReadData(buffer, 39, 1000), 0);  // the late bytes are still there
    // A device that keeps sending within the limit is read to the end.
    std::thread steady([this] {
        for (int i = 0; i < 8; ++i) {
            pty.Write("cc");
            std::this_thread::sleep_for(20ms);
        }
    });
    uint8_t more[16] = {};
    EXPECT_EQ(c.ReadData(more, 16, 2000), 0);
    steady.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(more), 16), std::string(16, 'c'));
}

}  // namespace
}  // namespace kv
