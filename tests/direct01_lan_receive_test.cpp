// Direct01Receive on the LAN, against a device played on loopback TCP: the
// data comes in pieces of any size, and the receiver takes what has arrived
// but never more than the announced length.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "block_line.h"
#include "block_temp_dir.h"
#include "lan_peer.h"
#include "qz_cli.h"

namespace kv {
namespace {

using test::Bytes;
using test::LanPeer;

std::vector<std::pair<uint32_t, uint32_t>> progressCalls;
void RecordProgress(uint32_t total, uint32_t done) {
    progressCalls.emplace_back(total, done);
}

const std::string kHandshake("@\0\n", 3);

std::string NumberReply(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "=%08x>\n", v);
    return text;
}

// How the played device sends the data.
struct Delivery {
    const char* what;
    size_t size;
    size_t largestWrite;            // writes of random sizes from 1 to this
    bool crcReplyAtOnce;            // the CRC reply right behind the data, unasked
    size_t hangUpAfter = SIZE_MAX;  // close the connection after this many bytes
};

// Plays the device; true when it saw the three control lines it expected.
bool PlayDevice(LanPeer& peer, const Bytes& file, const Delivery& d) {
    if (peer.Read(3) != kHandshake) return false;
    peer.Send(NumberReply(static_cast<uint32_t>(file.size())));
    if (peer.Read(3) != kHandshake) return false;
    const std::string crcReply = NumberReply(test::ReferenceCrc32(file.data(), file.size()));
    std::mt19937 random(static_cast<uint32_t>(file.size()));
    std::uniform_int_distribution<size_t> sizes(1, d.largestWrite);
    const size_t end = std::min(file.size(), d.hangUpAfter);
    for (size_t at = 0; at < end;) {
        const size_t n = std::min(sizes(random), end - at);
        std::string piece(reinterpret_cast<const char*>(file.data()) + at, n);
        at += n;
        if (at == file.size() && d.crcReplyAtOnce) piece += crcReply;
        peer.Send(piece);
    }
    if (d.hangUpAfter < file.size()) {
        peer.CloseConnection();
        return true;
    }
    if (peer.Read(3) != kHandshake) return false;
    if (!d.crcReplyAtOnce) peer.Send(crcReply);
    return true;
}

TEST(Direct01LanReceive, TakesWhatArrivesUpToTheAnnouncedLength) {
    const Delivery cases[] = {
        {"one byte", 1, 1, false},
        {"one progress step", 1426, 50000, false},
        {"a step and a byte", 1427, 3, false},
        {"a full data buffer", 45 * 1426, 70000, false},
        {"a full data buffer and a byte", 45 * 1426 + 1, 70000, true},
        {"small pieces", 20000, 700, false},
        {"large pieces, CRC reply behind the data", 300000, 100000, true},
        {"pieces around the step", 100000, 1500, true},
    };
    for (const Delivery& d : cases) {
        SCOPED_TRACE(d.what);
        test::BlockTempDir dir;
        LanPeer peer;
        CQZ_CLI c;
        ASSERT_EQ(c.OpenCommPort(L"LAN", peer.PortString().c_str()), 0);
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(c.file.Create((dir / "out.bin").wstring()));
        c.progress = RecordProgress;
        progressCalls.clear();
        const Bytes file = test::RandomBytes(d.size, static_cast<uint32_t>(d.size) + 1);
        auto device = std::async(std::launch::async, [&] { return PlayDevice(peer, file, d); });
        EXPECT_EQ(c.Direct01Receive(), 0) << ToNarrow(c.lastError);
        c.file.Close();
        EXPECT_TRUE(device.get());
        EXPECT_EQ(test::BlockTempDir::ReadFile(dir / "out.bin"), file);
        EXPECT_EQ(c.doneSize, d.size);
        EXPECT_EQ(progressCalls, test::ProgressAfterEachPiece(d.size, 1426));
    }
}

// The device hangs up in the middle of the data: the reading step fails,
// and the bytes that did come are reported as far as whole steps go.
TEST(Direct01LanReceive, AConnectionThatEndsMidTransferFailsWith23) {
    test::BlockTempDir dir;
    LanPeer peer;
    CQZ_CLI c;
    ASSERT_EQ(c.OpenCommPort(L"LAN", peer.PortString().c_str()), 0);
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(c.file.Create((dir / "out.bin").wstring()));
    c.progress = RecordProgress;
    progressCalls.clear();
    const Bytes file = test::RandomBytes(10000, 3);
    const Delivery d{"hang-up", file.size(), 800, false, 5000};
    auto device = std::async(std::launch::async, [&] { return PlayDevice(peer, file, d); });
    EXPECT_EQ(c.Direct01Receive(), 23);
    EXPECT_EQ(c.lastError, L"Error. An error occurred during the file reading.");
    EXPECT_TRUE(device.get());
    const std::vector<std::pair<uint32_t, uint32_t>> wholeSteps{
        {10000, 1426}, {10000, 2852}, {10000, 4278}};
    EXPECT_EQ(progressCalls, wholeSteps);
}

}  // namespace
}  // namespace kv
