// The command exchange and raw data operations on a serial connection,
// against a scripted device on the master side of a pseudo-terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "deadline.h"
#include "os.h"
#include "pty_pair.h"
#include "qz_cli.h"

namespace kv {
namespace {

using test::PtyPair;

// Runs every test twice, once with the connection word "COM" and once with "USB", each time on a
// fresh pseudo-terminal with the host already opened on its slave.
class SerialExchange : public ::testing::TestWithParam<const wchar_t*> {
  protected:
    void SetUp() override {
        const std::wstring word = GetParam();
        // COM needs a baud rate after a comma and fails without one; USB takes the bare path. For
        // "COM" the port string becomes the slave path plus ",115200".
        const std::wstring port = pty.slavePathW() + (word == L"COM" ? L",115200" : L"");
        ASSERT_EQ(c.OpenCommPort(word.c_str(), port.c_str()), 0)
            << std::string(c.lastError.begin(), c.lastError.end());
    }
    void TearDown() override {
        // Setting stop first lets a RepeatFrames loop end. Joining next ends the thread before the
        // pty it writes to is destroyed.
        stop = true;
        if (device.joinable()) device.join();
        c.CloseCommPort();
    }

    std::string Exchange(const std::wstring& command, uint32_t timeoutMs, int& result,
                         int32_t capacity = 10000) {
        // Filling with 0xEE leaves no zero byte except one the call writes, so the strnlen below
        // ends at the host's terminator. A reply without one comes back as all `capacity` bytes.
        reply.assign(static_cast<size_t>(capacity), 0xEE);
        result = c.ExeCommand(command, reply.data(), capacity, timeoutMs);
        return std::string(reinterpret_cast<const char*>(reply.data()),
                           strnlen(reinterpret_cast<const char*>(reply.data()), reply.size()));
    }

    // The device sends `bytes` from its own thread, so that a large answer
    // never waits on a full terminal queue while the host is not reading.
    void DeviceSends(std::string bytes) {
        // Joins an earlier sender first, since assigning over a joinable std::thread calls
        // std::terminate.
        if (device.joinable()) device.join();
        device = std::thread([this, bytes] { pty.Write(bytes); });
    }

    // The device sends `frame` every `intervalMs` until the test ends.
    void RepeatFrames(std::string frame, int intervalMs, std::string last = {}, int count = -1) {
        // Unlike DeviceSends this joins nothing, so it must start the test's only device thread.
        device = std::thread([this, frame, intervalMs, last, count] {
            // A negative `count` repeats until stop. For example, count 8 at 100 ms sends for
            // about 800 ms before `last`.
            for (int i = 0; !stop && (count < 0 || i < count); ++i) {
                pty.Write(frame);
                std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
            }
            // `last` goes out whether the loop ended by count or by stop.
            if (!last.empty()) pty.Write(last);
        });
    }

    PtyPair pty;
    CQZ_CLI c;
    std::vector<uint8_t> reply;
    std::thread device;
    // Atomic because TearDown writes it while the device thread reads it.
    std::atomic<bool> stop{false};
};

INSTANTIATE_TEST_SUITE_P(ComAndUsb, SerialExchange, ::testing::Values(L"COM", L"USB"));

// Commands go out as UTF-8 with one line feed. Frames that begin with '@' carry a zero byte before
// the line feed; '#' commands and the empty frame carry none.
TEST_P(SerialExchange, CommandLinesGoOutAsTextAndOneLineFeed) {
    // The device's answer is already waiting; sending never discards it.
    pty.Write("OK>\n");
    int result = -1;
    EXPECT_EQ(Exchange(L"#status -o ping", 2000, result), "OK>");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(pty.Read(16), "#status -o ping\n");

    EXPECT_EQ(c.SendFrame(L"@"), 0);
    EXPECT_EQ(pty.Read(3), std::string("@\0\n", 3));
    EXPECT_EQ(c.SendFrame(L"@h00000400"), 0);
    EXPECT_EQ(pty.Read(12), std::string("@h00000400\0\n", 12));
    EXPECT_EQ(c.SendFrame(L""), 0);
    EXPECT_EQ(pty.Read(1), "\n");
    // U+00E9 must arrive as its two UTF-8 bytes, C3 A9.
    EXPECT_EQ(c.SendFrame(L"#fs -o send -f \\images\\\u00e9.bin -p ymodem"), 0);
    EXPECT_EQ(pty.ReadAvailable(), "#fs -o send -f \\images\\\xc3\xa9.bin -p ymodem\n");
}

TEST_P(SerialExchange, OnlyTheFinalFrameIsKept) {
    struct Case {
        std::string deviceSends;
        std::string finalText;
    };
    // Frames ending in '*' are intermediate and dropped. A line feed ends a frame only right after
    // '>' or '!'. The returned text omits that final line feed.
    const Case cases[] = {
        {"*\nworking*\nOK>\n", "OK>"},
        {"ERR!\n", "ERR!"},                // an error prompt is still a complete exchange
        {"abc>\r\nOK>\n", "abc>\r\nOK>"},  // CR LF after a marker is part of the frame
        {"\nx>\n", "\nx>"},                // a line feed first never ends a frame
        {"a\nb\n>\n", "a\nb\n>"},
    };
    for (const Case& k : cases) {
        pty.Write(k.deviceSends);
        int result = -1;
        EXPECT_EQ(Exchange(L"#x", 2000, result), k.finalText);
        EXPECT_EQ(result, 0) << k.deviceSends;
        // Drains the host's command line, so the next case starts with an empty queue.
        pty.ReadAvailable(50);
    }
}

TEST_P(SerialExchange, FrameMustFitTheBufferWithItsLineFeed) {
    int result = -1;
    // 9998 'a', '>' and the line feed make 10000 bytes, exactly the capacity. The text comes back
    // as 9999 bytes.
    DeviceSends(std::string(9998, 'a') + ">\n");
    EXPECT_EQ(Exchange(L"#x", 5000, result).size(), 9999u);
    EXPECT_EQ(result, 0);

    // One more 'a' makes 10001 bytes, which no longer fit, and the exchange fails with 14.
    DeviceSends(std::string(9999, 'a') + ">\n");
    Exchange(L"#x", 5000, result);
    EXPECT_EQ(result, 14);
    EXPECT_EQ(c.lastError, L"Error. An error occurred during the command execution.");
}

TEST_P(SerialExchange, SilentDeviceFailsAfterTheFrameLimit) {
    const Deadline started(kNoLimitMs);
    int result = -1;
    // With no byte at all, the failure is the general 14, not the timeout code 28.
    Exchange(L"#status -o ping", 300, result);
    EXPECT_EQ(result, 14);
    EXPECT_GE(started.ElapsedMs(), 300u);
    EXPECT_EQ(c.lastError, L"Error. An error occurred during the command execution.");
    // The connection stays usable after a failure.
    pty.Write("OK>\n");
    EXPECT_EQ(Exchange(L"#status -o ping", 2000, result), "OK>");
}

TEST_P(SerialExchange, IntermediateFramesPastTheDeadlineFailWith28) {
    // A "*\n" every 40 ms keeps bytes arriving, so only the 300 ms limit can end the exchange, and
    // it reports 28.
    RepeatFrames("*\n", 40);
    const Deadline started(kNoLimitMs);
    int result = -1;
    Exchange(L"#test", 300, result);
    EXPECT_EQ(result, 28);
    EXPECT_GE(started.ElapsedMs(), 300u);
    EXPECT_EQ(c.lastError, L"Error. Timeout while executing the command.");
}

TEST_P(SerialExchange, NoLimitWaitsThroughSilenceAndIntermediateFrames) {
    // 0xFFFFFFFF means no limit at all: neither the silence before a byte
    // nor the intermediate frames end the exchange.
    RepeatFrames("*\n", 100, "DONE>\n", 8);
    int result = -1;
    EXPECT_EQ(Exchange(L"#test", kNoLimitMs, result), "DONE>");
    EXPECT_EQ(result, 0);
}

TEST_P(SerialExchange, GetFrameWithoutALimitWaitsForALateByte) {
    device = std::thread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        pty.Write("late>\n");
    });
    uint8_t buffer[64] = {};
    // The device answers after 1200 ms; without a limit GetFrame still waits for it.
    EXPECT_EQ(c.GetFrame(buffer, sizeof buffer, kNoLimitMs), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "late>");
}

// Runs on both COM and USB. Ten queued bytes are taken as exactly 4 and then 6, with nothing lost
// between the calls.
TEST_P(SerialExchange, ReadStreamTakesExactCounts) {
    pty.Write("0123456789");
    uint8_t buffer[16] = {};
    EXPECT_EQ(c.ReadStream(buffer, 4), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
    EXPECT_EQ(c.ReadStream(buffer, 6), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "456789");
}

TEST(SerialRawData, WriteDiscardsUnreadInputAndReadTakesExactCounts) {
    PtyPair pty;
    CQZ_CLI c;
    ASSERT_EQ(c.OpenCommPort(L"COM", (pty.slavePathW() + L",115200").c_str()), 0);
    // The pause lets the stale bytes reach the host's input queue before WriteData discards them.
    pty.Write("stale bytes");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Includes zero, line feed, carriage return and 0xFF to show raw bytes pass unchanged.
    const uint8_t block[] = {0x02, 0x01, 0xFE, 0x00, 0x0A, 0x0D, 0xFF};
    EXPECT_EQ(c.WriteData(block, sizeof block), 0);
    EXPECT_EQ(pty.Read(sizeof block),
              std::string(reinterpret_cast<const char*>(block), sizeof block));

    pty.Write("\x06\x43");
    uint8_t in[4] = {};
    EXPECT_EQ(c.ReadData(in, 2, 1000), 0);
    EXPECT_EQ(in[0], 0x06);
    EXPECT_EQ(in[1], 0x43);

    // A short read fails once the per-byte limit passes without a byte.
    pty.Write("\x06");
    const Deadline started(kNoLimitMs);
    // Only one of three bytes arrives, so the 100 ms per-byte limit runs out and the read returns
    // 11.
    EXPECT_EQ(c.ReadData(in, 3, 100), 11);
    EXPECT_GE(started.ElapsedMs(), 100u);
    EXPECT_EQ(c.lastError, L"Error. Reception Error.");
    EXPECT_EQ(c.CloseCommPort(), 0);
}

TEST(SerialRawData, UsbAndClosedConnectionsRefuseRawData) {
    PtyPair pty;
    CQZ_CLI c;
    uint8_t byte = 0;
    // On a closed object ReadStream returns 2; WriteData, SendFrame and GetFrame return 9;
    // ExeCommand returns 14.
    EXPECT_EQ(c.ReadStream(&byte, 1), 2);
    EXPECT_EQ(c.WriteData(&byte, 1), 9);
    EXPECT_EQ(c.SendFrame(L"#x"), 9);
    EXPECT_EQ(c.GetFrame(&byte, 1, 10), 9);
    EXPECT_EQ(c.ExeCommand(L"#x", &byte, 1, 10), 14);

    // The word is matched without regard to case. Raw data calls still return 9 on an open USB
    // connection.
    ASSERT_EQ(c.OpenCommPort(L"usb", pty.slavePathW().c_str()), 0);
    EXPECT_EQ(c.portType, PortType::Usb);
    EXPECT_EQ(c.WriteData(&byte, 1), 9);
    EXPECT_EQ(c.ReadData(&byte, 1, 10), 9);
    EXPECT_EQ(c.lastError, L"Error. The port is not open.");
}

}  // namespace
}  // namespace kv
