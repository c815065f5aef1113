// YmodemSend against a scripted device on a pseudo-terminal (COM).
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "block_line.h"
#include "block_temp_dir.h"
#include "block_ymodem_device.h"
#include "qz_cli.h"

namespace kv {
namespace {

using test::BlockLine;
using test::Bytes;
using test::DeviceReceiveLog;
using test::DeviceReceiveScript;

std::vector<std::pair<uint32_t, uint32_t>> progressCalls;
void RecordProgress(uint32_t total, uint32_t done) {
    progressCalls.emplace_back(total, done);
}

const Bytes kThreeCans{test::kCan, test::kCan, test::kCan};

class YmodemSendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(line.OpenHost(c), 0);
        progressCalls.clear();
    }

    void FromMemory(const Bytes& bytes) {
        c.toMemory = 1;
        c.memBuffer = bytes.data();
        c.totalSize = static_cast<uint32_t>(bytes.size());
        c.fileName = L"test.bin";
    }

    void FromFile(const Bytes& bytes) {
        const auto path = dir.WriteFile("test.bin", bytes);
        c.toMemory = 0;
        ASSERT_TRUE(c.file.OpenRead(path.wstring(), CLocalFile::Share::DenyWrite));
        c.totalSize = static_cast<uint32_t>(bytes.size());
        c.fileName = L"test.bin";
    }

    // Runs the sender while the scripted device receives.
    int Send(DeviceReceiveLog& log, const DeviceReceiveScript& script = {}) {
        auto device = std::async(std::launch::async, [&] { return DeviceReceive(line, script); });
        const int result = c.YmodemSend();
        log = device.get();
        const Bytes rest = line.ReadUntilSilent(200);
        log.after.insert(log.after.end(), rest.begin(), rest.end());
        return result;
    }

    BlockLine line;
    CQZ_CLI c;
    test::BlockTempDir dir;
};

// Block 0 with name and length, 1024-byte blocks numbered from 1 with the
// last one filled with zeros, EOT, the empty block 0; from memory and file.
TEST_F(YmodemSendTest, SendsEveryLengthAsWholeBlocksPaddedWithZeros) {
    for (const bool fromFile : {false, true}) {
        for (const size_t size : {0, 1, 1023, 1024, 1025, 3000}) {
            SCOPED_TRACE((fromFile ? "file, " : "memory, ") + std::to_string(size));
            const Bytes bytes = test::RandomBytes(size, static_cast<uint32_t>(size));
            if (fromFile) {
                FromFile(bytes);
            } else {
                FromMemory(bytes);
            }
            c.progress = RecordProgress;
            progressCalls.clear();
            DeviceReceiveLog log;
            ASSERT_EQ(Send(log), 0) << log.fault;
            c.file.Close();
            EXPECT_EQ(log.fault, "");
            EXPECT_EQ(log.header, test::HeaderData("test.bin", size));
            const size_t blocks = size == 0 ? 1 : (size + 1023) / 1024;
            ASSERT_EQ(log.numbers.size(), blocks);
            for (size_t i = 0; i < blocks; ++i) EXPECT_EQ(log.numbers[i], i + 1);
            ASSERT_EQ(log.data.size(), blocks * 1024);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), log.data.begin()));
            EXPECT_TRUE(std::all_of(log.data.begin() + static_cast<long>(size), log.data.end(),
                                    [](uint8_t b) { return b == 0; }));
            EXPECT_EQ(log.eots, 1);
            EXPECT_TRUE(log.nullBlock);
            EXPECT_TRUE(log.after.empty());
            EXPECT_EQ(c.doneSize, size);
            ASSERT_EQ(progressCalls.size(), blocks);
            EXPECT_EQ(progressCalls.back(), std::make_pair(uint32_t(size), uint32_t(size)));
        }
    }
}

// Over 256 blocks: the numbers run 1..255, 0, 1, ... with no "C" between.
TEST_F(YmodemSendTest, BlockNumbersWrapFrom255To0) {
    const Bytes bytes = test::RandomBytes(300 * 1024 + 5, 3);
    FromMemory(bytes);
    DeviceReceiveLog log;
    ASSERT_EQ(Send(log), 0) << log.fault;
    ASSERT_EQ(log.numbers.size(), 301u);
    for (size_t i = 0; i < log.numbers.size(); ++i) EXPECT_EQ(log.numbers[i], (i + 1) % 256) << i;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), log.data.begin()));
}

// NAKs count over the whole transfer: four survive, the fifth cancels.
TEST_F(YmodemSendTest, FourNaksAreToleratedAndTheFifthCancels) {
    const Bytes bytes = test::RandomBytes(20 * 1024, 5);
    const struct {
        std::set<int> naks;  // frame arrivals answered with NAK
        int result;
    } cases[] = {
        {{0, 3, 10, 17}, 0},
        {{1, 2, 3, 4}, 0},
        {{0, 3, 10, 17, 21}, 291},
        {{5, 6, 7, 8, 9}, 291},
    };
    for (const auto& k : cases) {
        BlockLine caseLine;
        CQZ_CLI host;
        ASSERT_EQ(caseLine.OpenHost(host), 0);
        host.toMemory = 1;
        host.memBuffer = bytes.data();
        host.totalSize = static_cast<uint32_t>(bytes.size());
        host.fileName = L"naks.bin";
        DeviceReceiveScript script;
        script.nakArrivals = k.naks;
        auto device =
            std::async(std::launch::async, [&] { return DeviceReceive(caseLine, script); });
        EXPECT_EQ(host.YmodemSend(), k.result);
        DeviceReceiveLog log = device.get();
        if (k.result == 0) {
            EXPECT_EQ(log.fault, "");
            EXPECT_TRUE(log.nullBlock);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), log.data.begin()));
        } else {
            const Bytes rest = caseLine.ReadUntilSilent(200);
            log.after.insert(log.after.end(), rest.begin(), rest.end());
            EXPECT_EQ(log.after, kThreeCans);
            EXPECT_EQ(log.frames, *k.naks.rbegin() + 1);
        }
    }
}

// A NAKed EOT goes out again; the NAKs count with those of the blocks, so
// a device that never takes the EOT ends the transfer.
TEST_F(YmodemSendTest, NakedEotsAreSentAgainAndCountAsFailures) {
    const Bytes bytes = test::RandomBytes(1500, 9);
    const struct {
        std::set<int> naks;  // frame arrivals answered with NAK
        int nakEots;
        int result;
        int eots;
    } cases[] = {
        {{}, 4, 0, 5},
        {{}, 50, 291, 5},
        {{0, 2}, 2, 0, 3},
        {{0, 2}, 3, 291, 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.naks.size()) + " block NAKs, " + std::to_string(k.nakEots));
        BlockLine caseLine;
        CQZ_CLI host;
        ASSERT_EQ(caseLine.OpenHost(host), 0);
        host.toMemory = 1;
        host.memBuffer = bytes.data();
        host.totalSize = static_cast<uint32_t>(bytes.size());
        host.fileName = L"eot.bin";
        DeviceReceiveScript script;
        script.nakArrivals = k.naks;
        script.nakEots = k.nakEots;
        auto device =
            std::async(std::launch::async, [&] { return DeviceReceive(caseLine, script); });
        EXPECT_EQ(host.YmodemSend(), k.result);
        const DeviceReceiveLog log = device.get();
        EXPECT_EQ(log.eots, k.eots);
        if (k.result == 0) {
            EXPECT_TRUE(log.nullBlock) << log.fault;
        } else {
            EXPECT_EQ(log.after, kThreeCans);
        }
    }
}

// A missing "C" counts with the NAKs: four NAKs, then a silent device.
TEST_F(YmodemSendTest, FifthFailureWhileWaitingForCEndsWith297) {
    const Bytes bytes = test::RandomBytes(100, 1);
    FromMemory(bytes);
    DeviceReceiveScript script;
    script.nakArrivals = {0, 1, 2, 3};
    script.silentAfterArrival = 4;  // block 0 is ACKed, no "C" follows
    DeviceReceiveLog log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(log, script), 297);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(log.after, kThreeCans);
}

// The device cancels: the sender stops and writes no CAN of its own.
TEST_F(YmodemSendTest, CanFromTheDeviceEndsWithoutCans) {
    const Bytes bytes = test::RandomBytes(3000, 2);
    FromMemory(bytes);
    auto atStart = std::async(std::launch::async, [&] {
        line.WriteByte(test::kCan);
        return line.ReadUntilSilent(300);
    });
    EXPECT_EQ(c.YmodemSend(), 289);
    EXPECT_TRUE(atStart.get().empty());

    auto afterBlock = std::async(std::launch::async, [&] {
        line.WriteByte(test::kC);
        const test::ReadBlock b = test::ReadHostBlock(line);
        line.WriteByte(test::kCan);
        return std::make_pair(b.start, line.ReadUntilSilent(300));
    });
    EXPECT_EQ(c.YmodemSend(), 292);
    const auto [start, rest] = afterBlock.get();
    EXPECT_EQ(start, test::kSoh);
    EXPECT_TRUE(rest.empty());
}

TEST_F(YmodemSendTest, AWrongReplyToEotCancelsWith291) {
    const Bytes bytes = test::RandomBytes(10, 4);
    FromMemory(bytes);
    auto device = std::async(std::launch::async, [&] {
        line.WriteByte(test::kC);
        test::ReadHostBlock(line);
        line.WriteByte(test::kAck);
        line.WriteByte(test::kC);
        test::ReadHostBlock(line);
        line.WriteByte(test::kAck);
        const int eot = line.ReadByte();
        line.WriteByte('x');
        return std::make_pair(eot, line.ReadUntilSilent(300));
    });
    EXPECT_EQ(c.YmodemSend(), 291);
    const auto [eot, rest] = device.get();
    EXPECT_EQ(eot, test::kEot);
    EXPECT_EQ(rest, kThreeCans);
}

// Noise before the first answer is skipped; once answers have come, any
// other byte makes the sender write the block again.
TEST_F(YmodemSendTest, OtherBytesAreSkippedFirstAndThenResendTheBlock) {
    const Bytes bytes = test::RandomBytes(10, 4);
    FromMemory(bytes);
    auto device = std::async(std::launch::async, [&] {
        line.WriteByte(test::kC);
        test::ReadHostBlock(line);
        line.Write("zz");
        line.WriteByte(test::kAck);
        line.WriteByte(test::kC);
        const test::ReadBlock first = test::ReadHostBlock(line);
        line.WriteByte('z');
        const test::ReadBlock again = test::ReadHostBlock(line);
        line.WriteByte(test::kCan);
        return first.data == again.data && first.number == 1 && again.number == 1;
    });
    EXPECT_EQ(c.YmodemSend(), 292);
    EXPECT_TRUE(device.get());
}

// Noise in place of every answer after the first one sends the block
// again, and each time counts as a failure: the fifth ends the transfer.
TEST_F(YmodemSendTest, NoiseAfterTheFirstAnswerCountsAsAFailure) {
    const Bytes bytes = test::RandomBytes(3000, 4);
    FromMemory(bytes);
    DeviceReceiveScript script;
    script.noiseAfterArrival = 1;  // block 0 and block 1 are taken
    DeviceReceiveLog log;
    EXPECT_EQ(Send(log, script), 291);
    EXPECT_EQ(log.fault, "");
    EXPECT_EQ(log.frames, 2 + 5);  // block 2 once and four times again
    EXPECT_EQ(log.after, kThreeCans);
}

// No answer to a block or an EOT within the reply time: it goes out again
// (the block or its ACK was lost, as a UDP datagram can be), and the
// transfer completes. The cases wait for the reply time, so they run side
// by side.
TEST_F(YmodemSendTest, ABlockOrEotWithoutAnAnswerGoesOutAgain) {
    const Bytes bytes = test::RandomBytes(2500, 12);
    const struct {
        const char* what;
        std::set<int> lost;
        int lostEots;
    } cases[] = {
        {"block 0", {0}, 0},
        {"a data block", {2}, 0},
        {"EOT", {}, 1},
    };
    std::vector<std::future<std::pair<int, DeviceReceiveLog>>> runs;
    for (const auto& k : cases) {
        runs.push_back(std::async(std::launch::async, [&] {
            BlockLine caseLine;
            CQZ_CLI host;
            EXPECT_EQ(caseLine.OpenHost(host), 0);
            host.toMemory = 1;
            host.memBuffer = bytes.data();
            host.totalSize = static_cast<uint32_t>(bytes.size());
            host.fileName = L"lost.bin";
            DeviceReceiveScript script;
            script.lostArrivals = k.lost;
            script.lostEots = k.lostEots;
            auto device =
                std::async(std::launch::async, [&] { return DeviceReceive(caseLine, script); });
            const int result = host.YmodemSend();
            return std::make_pair(result, device.get());
        }));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const auto [result, log] = runs[i].get();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(log.fault, "");
        EXPECT_TRUE(log.nullBlock);
        EXPECT_EQ(log.eots, 1 + cases[i].lostEots);
        EXPECT_TRUE(log.data.size() >= bytes.size() &&
                    std::equal(bytes.begin(), bytes.end(), log.data.begin()));
    }
}

// A length of 2^31 or more goes out unsigned in block 0.
TEST_F(YmodemSendTest, LargeLengthsGoOutUnsigned) {
    const Bytes bytes(16, 0);
    FromMemory(bytes);
    c.totalSize = 3000000000u;
    auto device = std::async(std::launch::async, [&] {
        line.WriteByte(test::kC);
        const test::ReadBlock b = test::ReadHostBlock(line);
        line.WriteByte(test::kCan);
        return b.data;
    });
    EXPECT_EQ(c.YmodemSend(), 292);
    EXPECT_EQ(device.get(), test::HeaderData("test.bin", 3000000000u));
}

// A name that block 0 cannot hold is refused before anything is sent.
TEST_F(YmodemSendTest, ANameThatDoesNotFitIsRefusedBeforeAnythingIsSent) {
    const Bytes bytes(16, 0);
    FromMemory(bytes);
    c.fileName = std::wstring(123, L'n');  // 123 + 0 + "16" + 0 = 127: fits
    line.WriteByte(test::kCan);
    EXPECT_EQ(c.YmodemSend(), 289);
    c.fileName = std::wstring(124, L'n');  // 124 + 0 + "16" + 0 = 128: fits
    line.WriteByte(test::kCan);
    EXPECT_EQ(c.YmodemSend(), 289);
    c.fileName = std::wstring(125, L'n');  // 129 bytes
    line.WriteByte(test::kC);              // a device ready to receive
    EXPECT_EQ(c.YmodemSend(), 298);
    EXPECT_TRUE(line.ReadUntilSilent(300).empty());
    // A character whose UTF-16 unit has a low byte of 0 would end the name
    // early.
    for (const wchar_t* name : {L"\u0100.bin", L"\u4E00.bin", L"\U0001F600.bin"}) {
        c.fileName = name;
        line.WriteByte(test::kC);
        EXPECT_EQ(c.YmodemSend(), 298);
        EXPECT_TRUE(line.ReadUntilSilent(300).empty());
    }
}

// A source that cannot be read ends the transfer with a failure and CANs.
TEST_F(YmodemSendTest, AFailedSourceReadCancels) {
    const Bytes bytes = test::RandomBytes(2000, 6);
    const struct {
        const char* what;
        uint32_t announced;
        bool writeOnly;
        size_t blocksBefore;
    } cases[] = {
        {"read error", 2000, true, 0},
        {"file shorter than announced", 5000, false, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        FromFile(bytes);
        if (k.writeOnly) {
            // A descriptor open for writing only: every read fails.
            ASSERT_TRUE(c.file.Create((dir / "out.bin").wstring()));
        }
        c.totalSize = k.announced;
        DeviceReceiveLog log;
        EXPECT_EQ(Send(log), 299);
        c.file.Close();
        EXPECT_EQ(log.numbers.size(), k.blocksBefore);
        EXPECT_EQ(log.after, kThreeCans);
    }
}

}  // namespace
}  // namespace kv
