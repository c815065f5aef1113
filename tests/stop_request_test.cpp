// A stop request ends the operation at its next wait: a wait already
// blocked ends at once, a block transfer cancels, a pause is cut short.
#include "stop_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "block_line.h"
#include "block_temp_dir.h"
#include "block_ymodem_device.h"
#include "deadline.h"
#include "lan_peer.h"
#include "os.h"
#include "pty_pair.h"
#include "qz_cli.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::BlockLine;
using test::Bytes;
using test::MakeBlock;

class StopRequest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(PrepareStopRequests()); }
    void TearDown() override { ClearStopRequest(); }
};

// Asks for a stop once `call` is under way, and tells whether it then came
// back within a generous limit; `release` makes a call that did not see
// the request come back after all, so that the test can end.
template <class Call, class Release>
bool EndsOnStop(Call call, Release release) {
    auto running = std::async(std::launch::async, call);
    std::this_thread::sleep_for(100ms);  // let it block in its wait
    RequestStop();
    if (running.wait_for(30s) == std::future_status::ready) return true;
    while (running.wait_for(100ms) != std::future_status::ready) release();
    return false;
}

TEST_F(StopRequest, AnExchangeWithoutALimitEndsOnCom) {
    test::PtyPair pty;
    CQZ_CLI c;
    ASSERT_EQ(c.OpenCommPort(L"COM", (pty.slavePathW() + L",115200").c_str()), 0);
    int result = -1;
    uint8_t reply[64] = {};
    EXPECT_TRUE(
        EndsOnStop([&] { result = c.ExeCommand(L"#test", reply, sizeof reply, kNoLimitMs); },
                   [&] { pty.Write("late>\n"); }));
    EXPECT_EQ(result, 14);
    // Once the request is cleared the connection works again.
    ClearStopRequest();
    pty.ReadAvailable(100);
    pty.Write("OK>\n");
    EXPECT_EQ(c.ExeCommand(L"#status -o ping", reply, sizeof reply, 5000), 0);
}

TEST_F(StopRequest, AnExchangeWithoutALimitEndsOnLan) {
    test::LanPeer peer;
    CQZ_CLI c;
    ASSERT_EQ(c.OpenCommPort(L"LAN", peer.PortString().c_str()), 0);
    ASSERT_TRUE(peer.Accept());
    int result = -1;
    uint8_t reply[64] = {};
    EXPECT_TRUE(
        EndsOnStop([&] { result = c.ExeCommand(L"#test", reply, sizeof reply, kNoLimitMs); },
                   [&] { peer.Send("late>\n"); }));
    EXPECT_EQ(result, 14);
}

TEST_F(StopRequest, APauseIsCutShort) {
    EXPECT_TRUE(EndsOnStop([] { SleepMs(120000); }, [] {}));
}

// The receiver waits for block 2 when the stop comes: it cancels with CAN at
// once, instead of first waiting out its time limit and asking again (NAK).
TEST_F(StopRequest, AYmodemReceiveCancelsAtOnce) {
    test::BlockTempDir dir;
    BlockLine line;
    CQZ_CLI c;
    ASSERT_EQ(line.OpenHost(c), 0);
    ASSERT_TRUE(c.file.Create((dir / "out.bin").wstring()));
    const Bytes data(1024, 0x5A);
    auto device = std::async(std::launch::async, [&] {
        if (line.ReadByte() != test::kC) return Bytes{'?'};
        line.Write(MakeBlock(0, test::HeaderData("f.bin", 3 * data.size()), 128));
        if (line.ReadByte() != test::kAck || line.ReadByte() != test::kC) return Bytes{'?'};
        line.Write(MakeBlock(1, data));
        if (line.ReadByte() != test::kAck) return Bytes{'?'};
        std::this_thread::sleep_for(100ms);  // the host waits for block 2
        RequestStop();
        return line.Read(3, 2500);  // less than the host's own time limit
    });
    const int result = c.YmodemReceive();
    c.file.Close();
    EXPECT_EQ(device.get(), (Bytes{test::kCan, test::kCan, test::kCan}));
    EXPECT_NE(result, 0);
}

// A stop that comes before the first exchange, or right after a good
// block, still fails the receive: a cut file is never a success.
TEST_F(StopRequest, AYmodemReceiveStoppedBetweenBlocksFails) {
    test::BlockTempDir dir;
    BlockLine line;
    CQZ_CLI c;
    ASSERT_EQ(line.OpenHost(c), 0);
    ASSERT_TRUE(c.file.Create((dir / "out.bin").wstring()));
    RequestStop();
    auto device = std::async(std::launch::async, [&] { return line.Read(3, 2500); });
    const int result = c.YmodemReceive();
    c.file.Close();
    EXPECT_EQ(device.get(), (Bytes{test::kCan, test::kCan, test::kCan}));
    EXPECT_EQ(result, 304);
}

}  // namespace
}  // namespace kv
