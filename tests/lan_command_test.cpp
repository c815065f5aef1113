// The LAN connection over TCP: opening and closing, command lines, reply
// frames, stream reads, against a device played by the test on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "deadline.h"
#include "lan_peer.h"
#include "pty_pair.h"
#include "qz_cli.h"

namespace kv {
namespace {

using test::LanPeer;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Text(const uint8_t* buffer) {
    return reinterpret_cast<const char*>(buffer);
}

// A connection object opened on "LAN" to a peer that has accepted it.
class LanConnection : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(c.OpenCommPort(L"LAN", peer.PortString().c_str()), 0) << ToNarrow(c.lastError);
        ASSERT_EQ(c.portType, PortType::Lan);
        ASSERT_TRUE(peer.Accept());
    }

    LanPeer peer;
    CQZ_CLI c;
    uint8_t reply[10000] = {};
};

TEST_F(LanConnection, CommandLinesGoOutAsTheirBytesAndOneLineFeed) {
    EXPECT_EQ(c.SendFrame(L"#status -o ping"), 0);
    EXPECT_EQ(peer.Read(16), "#status -o ping\n");
    // The direct01 handshake line carries a 0x00 before its line feed.
    EXPECT_EQ(c.SendFrame(L"@"), 0);
    EXPECT_EQ(peer.Read(3), std::string("@\0\n", 3));
    // Wide text goes out as UTF-8.
    EXPECT_EQ(c.SendFrame(L"#fs -o send -f \\images\\\u00e9t\u00e9.bin"), 0);
    EXPECT_EQ(peer.Read(33), "#fs -o send -f \\images\\\xc3\xa9t\xc3\xa9.bin\n");
    const uint8_t block[] = {0x00, 0x0A, 0xFF, '>', 0x0A};
    EXPECT_EQ(c.WriteStream(block, sizeof block), 0);
    EXPECT_EQ(peer.Read(sizeof block), std::string(reinterpret_cast<const char*>(block), 5));
    EXPECT_EQ(c.WriteStream(block, -1), 10);
}

TEST_F(LanConnection, AReplySplitOverManySegmentsLeavesOnlyTheFinalFrame) {
    const std::string answer = "busy*\n*\nOK>\n";
    std::thread device([&] {
        peer.Read(16);
        for (char byte : answer) {
            peer.Send(std::string(1, byte));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    EXPECT_EQ(c.ExeCommand(L"#status -o ping", reply, sizeof reply, 5000), 0);
    device.join();
    EXPECT_EQ(Text(reply), "OK>");
}

// Bytes after a frame's line feed that came in the same segment belong to
// the next read: the next frame, or stream data.
TEST_F(LanConnection, BytesAfterAFrameEndAreKeptForTheNextRead) {
    // An intermediate frame and the final one back to back.
    peer.Send("*\nOK>\n");
    EXPECT_EQ(c.ExeCommand(L"#status -o ping", reply, sizeof reply, 5000), 0);
    EXPECT_EQ(Text(reply), "OK>");

    // Three final frames in one segment, read one by one.
    peer.Send("A>\nB!\nC >\n");
    for (const char* expected : {"A>", "B!", "C >"}) {
        ASSERT_EQ(c.GetFrame(reply, sizeof reply, 5000), 0);
        EXPECT_EQ(Text(reply), expected);
    }

    // A final frame followed by the start of the stream data, and the rest
    // of the data in a later segment.
    peer.Send("go>\nDA");
    ASSERT_EQ(c.GetFrame(reply, sizeof reply, 5000), 0);
    EXPECT_EQ(Text(reply), "go>");
    peer.Send("TA>\n");
    uint8_t data[6] = {};
    ASSERT_EQ(c.ReadStream(data, 6), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 6), "DATA>\n");

    // Kept bytes that a small buffer cannot take at once stay in order.
    peer.Send("x>\nlong frame>\ny!\n");
    ASSERT_EQ(c.GetFrame(reply, 4, 5000), 0);
    EXPECT_EQ(Text(reply), "x>");
    ASSERT_EQ(c.GetFrame(reply, 5, 5000), 13);  // "long frame>" does not fit
    // The rest of that frame was read and dropped; what followed it stays.
    ASSERT_EQ(c.GetFrame(reply, sizeof reply, 5000), 0);
    EXPECT_EQ(Text(reply), "y!");
}

TEST_F(LanConnection, FrameEndsFollowTheMarkerRule) {
    // A marker followed by CR LF, and a line feed first, end nothing.
    peer.Send("\n>\r\nabc\n*x\nend!\n");
    ASSERT_EQ(c.GetFrame(reply, sizeof reply, 5000), 0);
    EXPECT_EQ(Text(reply), "\n>\r\nabc\n*x\nend!");
    // A final frame of capacity - 1 bytes plus its line feed fits.
    const std::string big = std::string(9998, 'a') + ">";
    peer.Send(big + "\n");
    EXPECT_EQ(c.ExeCommand(L"#x", reply, sizeof reply, 5000), 0);
    EXPECT_EQ(Text(reply), big);
    peer.Send("a" + big + "\n");
    EXPECT_EQ(c.ExeCommand(L"#x", reply, sizeof reply, 5000), 14);
}

TEST_F(LanConnection, ADeviceThatHangsUpEndsReadsWithAReceptionError) {
    peer.CloseConnection();
    EXPECT_EQ(c.tcp.ReceiveWithTimeout(reply, 10, 0, 5000), 0);
    EXPECT_EQ(c.GetFrame(reply, sizeof reply, 5000), 13);
    EXPECT_EQ(c.lastError, L"Error. An error occurred during the command reception.");
    EXPECT_EQ(c.ExeCommand(L"#status -o ping", reply, sizeof reply, 5000), 14);
    EXPECT_EQ(c.lastError, L"Error. An error occurred during the command execution.");
    EXPECT_EQ(c.ReadStream(reply, 4), 11);
    // The connection object stays open until it is closed.
    EXPECT_EQ(c.portType, PortType::Lan);
}

TEST_F(LanConnection, AHalfFinishedFrameBeforeTheHangUpFails) {
    peer.Send("w*\npartial");
    peer.CloseConnection();
    EXPECT_EQ(c.ExeCommand(L"#status -o ping", reply, sizeof reply, 5000), 14);
    // The buffer keeps what was stored, over the earlier frame.
    EXPECT_EQ(Text(reply).substr(0, 7), "partial");
}

TEST_F(LanConnection, TimeLimitsEndNoEarlierThanAsked) {
    auto start = Clock::now();
    EXPECT_EQ(c.tcp.ReceiveWithTimeout(reply, 10, 0, 30), -2);
    EXPECT_GE(MsSince(start), 30);

    start = Clock::now();
    EXPECT_EQ(c.GetFrame(reply, sizeof reply, 40), 13);
    EXPECT_GE(MsSince(start), 40);

    // Intermediate frames keep coming: the overall limit ends the exchange
    // after the first frame completed at or past it. The same limit bounds
    // each frame read, so the frames come far more often than that, even
    // on a loaded machine.
    std::atomic<bool> stop{false};
    std::thread device([&] {
        peer.Read(3);
        while (!stop) {
            peer.Send("*\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });
    start = Clock::now();
    EXPECT_EQ(c.ExeCommand(L"#x", reply, sizeof reply, 300), 28);
    EXPECT_GE(MsSince(start), 300);
    EXPECT_EQ(c.lastError, L"Error. Timeout while executing the command.");
    stop = true;
    device.join();
}

TEST_F(LanConnection, TheLargestLimitWaitsWithoutEnd) {
    // Silence longer than one socket wait, then intermediate frames, then
    // the final one: none of it ends an exchange without a limit.
    std::thread device([&] {
        peer.Read(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(2300));
        peer.Send("*\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.Send("*\ndone>\n");
        // Hanging up bounds the wait should the final frame go astray.
        peer.CloseConnection();
    });
    EXPECT_EQ(c.ExeCommand(L"#x", reply, sizeof reply, kNoLimitMs), 0);
    device.join();
    EXPECT_EQ(Text(reply), "done>");
}

TEST_F(LanConnection, CloseHangsUpAndASecondCloseFails) {
    EXPECT_EQ(c.CloseCommPort(), 0);
    EXPECT_EQ(c.portType, PortType::None);
    EXPECT_FALSE(c.tcp.IsOpen());
    EXPECT_FALSE(c.udp.IsOpen());
    EXPECT_TRUE(peer.SeesClose());
    EXPECT_EQ(c.CloseCommPort(), 9);
    EXPECT_EQ(c.SendFrame(L"#x"), 9);
    EXPECT_EQ(c.GetFrame(reply, sizeof reply, 10), 9);
    EXPECT_EQ(c.ExeCommand(L"#x", reply, sizeof reply, 10), 14);
    EXPECT_EQ(c.ReadStream(reply, 1), 2);
    EXPECT_EQ(c.WriteData(reply, 1), 9);
    EXPECT_EQ(c.ReadData(reply, 1, 10), 9);
}

TEST(LanOpen, PortStringsAndUnreachableDevices) {
    // A port that nobody listens on: the listener is closed at once.
    uint16_t closedPort = 0;
    { closedPort = LanPeer().port(); }
    struct Case {
        std::wstring portString;
        int code;
    } const cases[] = {
        {L"127.0.0.1:" + std::to_wstring(closedPort), 5},
        {L"192.168.1:2101", 4},
        {L"127.0.0.1", 5},  // no port: port 0
        {L"", 4},
        {L"1.2.3:", 4},
        {L"no.such.host.invalid:2101", 5},
    };
    for (const Case& k : cases) {
        CQZ_CLI c;
        EXPECT_EQ(c.OpenCommPort(L"LAN", k.portString.c_str()), k.code) << ToNarrow(k.portString);
        EXPECT_EQ(c.portType, PortType::None);
        EXPECT_FALSE(c.tcp.IsOpen());
        EXPECT_FALSE(c.udp.IsOpen());
    }
    CQZ_CLI c;
    EXPECT_EQ(c.OpenCommPort(L"LAN", nullptr), 4);
    EXPECT_EQ(c.lastError, L"Error. Invalid IP address or port. Valid port value is 2101.");
    EXPECT_EQ(c.OpenCommPort(L"lan", (L"127.0.0.1:" + std::to_wstring(closedPort)).c_str()), 5);
    EXPECT_EQ(c.lastError,
              L"Error. Cannot reach the communication port. Please check the Tarvex!'s address.");
}

TEST(LanOpen, OnlyTheLowSixteenBitsOfThePortCount) {
    LanPeer peer;
    CQZ_CLI c;
    const std::wstring portString = L"127.0.0.1:" + std::to_wstring(65536 + peer.port());
    ASSERT_EQ(c.OpenCommPort(L"Lan", portString.c_str()), 0);
    EXPECT_TRUE(peer.Accept());
    EXPECT_EQ(c.udp.peerPort, peer.port());
    EXPECT_EQ(c.udp.peerHost, L"127.0.0.1");
    EXPECT_EQ(c.CloseCommPort(), 0);
}

TEST(LanOpen, AFailedOpenLeavesTheObjectReadyForAnother) {
    LanPeer peer;
    CQZ_CLI c;
    ASSERT_EQ(c.OpenCommPort(L"LAN", L"127.0.0.1"), 5);
    ASSERT_EQ(c.OpenCommPort(L"LAN", peer.PortString().c_str()), 0);
    ASSERT_TRUE(peer.Accept());
    // An open connection is not opened a second time.
    EXPECT_EQ(c.tcp.Open(L"127.0.0.1", peer.port()), false);
    EXPECT_EQ(c.CloseCommPort(), 0);
    // And a closed one can be opened again.
    ASSERT_EQ(c.OpenCommPort(L"LAN", peer.PortString().c_str(), false), 0);
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(c.CloseCommPort(), 0);
}

TEST(LanOnOtherPorts, RawDataNeedsComOrLan) {
    test::PtyPair pty;
    CQZ_CLI c;
    ASSERT_EQ(c.OpenCommPort(L"USB", (pty.slavePathW() + L",").c_str()), 0);
    uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(c.WriteData(data, 4), 9);
    EXPECT_EQ(c.ReadData(data, 4, 10), 9);
    EXPECT_EQ(c.lastError, L"Error. The port is not open.");
    EXPECT_EQ(c.CloseCommPort(), 0);

    CQZ_CLI closed;
    EXPECT_EQ(closed.ReadStream(data, 4), 2);
    EXPECT_EQ(closed.lastError,
              L"Error. Invalid communication channel. Valid channel are LAN, COM and USB.");
}

}  // namespace
}  // namespace kv
