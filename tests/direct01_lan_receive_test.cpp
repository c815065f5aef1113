// Direct01Receive on the LAN, against a device played on loopback TCP: the
// data comes in pieces of any size, and the receiver takes what has arrived
// but never more than the announced length.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "block_line.h"
#include "block_temp_dir.h"
#include "lan_peer.h"
#include "qz_cli.h"
#include "stop_request.h"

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

std::atomic<uint32_t> bytesReported{0};
void RecordDone(uint32_t, uint32_t done) {
    bytesReported = done;
}

// A connection to a played device that has announced `file` and been told
// to go ahead.
struct StartedReceive {
    test::BlockTempDir dir;
    LanPeer peer;
    CQZ_CLI c;

    bool Start() {
        if (c.OpenCommPort(L"LAN", peer.PortString().c_str()) != 0 || !peer.Accept() ||
            !c.file.Create((dir / "out.bin").wstring()))
            return false;
        c.progress = RecordDone;
        bytesReported = 0;
        return true;
    }
    // The device's side up to the go-ahead; false when the host strayed.
    bool Announce(const Bytes& file) {
        if (peer.Read(3) != kHandshake) return false;
        peer.Send(NumberReply(static_cast<uint32_t>(file.size())));
        return peer.Read(3) == kHandshake;
    }
};

// Sends `bytes` from `at` up to `end` in pieces of `piece` bytes, until
// all are sent or the host hangs up; returns where it stopped.
size_t SendUntilHangUp(LanPeer& peer, const Bytes& bytes, size_t at, size_t end, size_t piece,
                       std::chrono::microseconds pause = {}) {
    try {
        while (at < end) {
            const size_t n = std::min(piece, end - at);
            peer.Send(std::string(reinterpret_cast<const char*>(bytes.data()) + at, n));
            at += n;
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
        }
    } catch (const std::runtime_error&) {
    }
    return at;
}

// The file may grow no further than a limit: the write that reaches it
// fails in the middle of the transfer, while the device goes on sending.
// The transfer ends with 22 right there, not at the end of the data, and
// nothing is written after the failure.
TEST(Direct01LanReceive, AWriteThatFailsMidTransferEndsItWith22) {
    constexpr rlim_t kFileLimit = 150000;
    const Bytes file = test::RandomBytes(4 << 20, 41);
    StartedReceive r;
    ASSERT_TRUE(r.Start());
    auto device = std::async(std::launch::async, [&] {
        if (!r.Announce(file)) return false;
        SendUntilHangUp(r.peer, file, 0, file.size(), 65536);
        return true;
    });
    // Past the limit a write fails with "file too large" instead of
    // raising the signal that would end the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = kFileLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int result = r.c.Direct01Receive();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result, 22);
    EXPECT_EQ(r.c.lastError, L"Error. An error occurred during the file reception.");
    // Ended within a few buffers of the failure, far from the end.
    EXPECT_LT(bytesReported.load(), 1u << 20);
    r.c.CloseCommPort();
    EXPECT_TRUE(device.get());
    r.c.file.Close();
    const Bytes written = test::BlockTempDir::ReadFile(r.dir / "out.bin");
    EXPECT_LE(written.size(), kFileLimit);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), file.begin()));
}

// A stop request in the middle of the data ends the receive as a stopped
// wait does (23), while the device still sends.
TEST(Direct01LanReceive, AStopRequestMidTransferEndsIt) {
    ASSERT_TRUE(PrepareStopRequests());
    const Bytes file = test::RandomBytes(3 << 20, 42);
    constexpr size_t kAtFullSpeed = 400000;
    StartedReceive r;
    ASSERT_TRUE(r.Start());
    std::atomic<bool> hostDone{false};
    auto device = std::async(std::launch::async, [&] {
        if (!r.Announce(file)) return false;
        // A fast start, then a steady stream that would take seconds
        // to finish the file: a receive that missed the stop would
        // still end, and succeed.
        const size_t at = SendUntilHangUp(r.peer, file, 0, kAtFullSpeed, 65536);
        SendUntilHangUp(r.peer, file, at, file.size(), 2852, std::chrono::microseconds(2000));
        if (!hostDone) r.peer.Read(3);  // the host's line for the CRC-32
        return true;
    });
    auto stopper = std::async(std::launch::async, [&] {
        while (bytesReported < kAtFullSpeed && !hostDone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        RequestStop();
    });
    const int result = r.c.Direct01Receive();
    hostDone = true;
    stopper.get();
    ClearStopRequest();
    EXPECT_EQ(result, 23);
    EXPECT_EQ(r.c.lastError, L"Error. An error occurred during the file reading.");
    EXPECT_LT(bytesReported.load(), file.size());
    r.c.CloseCommPort();
    EXPECT_TRUE(device.get());
}

}  // namespace
}  // namespace kv
