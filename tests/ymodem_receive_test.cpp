// YmodemReceive against a scripted device on a pseudo-terminal (COM).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>

#include "block_line.h"
#include "block_temp_dir.h"
#include "block_ymodem_device.h"
#include "deadline.h"
#include "qz_cli.h"
#include "ymodem.h"

namespace kv {
namespace {

using test::BlockLine;
using test::Bytes;
using test::MakeBlock;

std::vector<std::pair<uint32_t, uint32_t>> progressCalls;
void RecordProgress(uint32_t total, uint32_t done) {
    progressCalls.emplace_back(total, done);
}

const Bytes kThreeCans{test::kCan, test::kCan, test::kCan};

Bytes ReadFileBytes(const std::filesystem::path& path) {
    return test::BlockTempDir::ReadFile(path);
}

// One receiver on its own line, writing into `path`.
struct Receiver {
    explicit Receiver(const std::filesystem::path& p) : path(p) {
        EXPECT_EQ(line.OpenHost(c), 0);
        EXPECT_TRUE(c.file.Create(path.wstring()));
    }
    // Runs the receiver while `device` plays the sending side.
    template <class Device>
    auto Run(Device device) {
        auto played = std::async(std::launch::async, [&] { return device(line); });
        result = c.YmodemReceive();
        c.file.Close();
        return played.get();
    }
    std::filesystem::path path;
    BlockLine line;
    CQZ_CLI c;
    int result = -1;
};

// The device's opening: "C", block 0 for `length`, ACK and "C".
bool Opening(BlockLine& line, uint64_t length) {
    if (line.ReadByte() != test::kC) return false;
    line.Write(MakeBlock(0, test::HeaderData("f.bin", length), 128));
    return line.ReadByte() == test::kAck && line.ReadByte() == test::kC;
}

class YmodemReceiveTest : public ::testing::Test {
  protected:
    test::BlockTempDir dir;
};

// Whole files in 1024-byte blocks padded with zeros, or in 128-byte blocks
// padded with 0x1A: the padding is cut off by the length from block 0.
TEST_F(YmodemReceiveTest, ReceivesEveryLengthCutToTheAnnouncedLength) {
    const struct {
        size_t size;
        size_t blockBytes;
        uint8_t pad;
    } cases[] = {{0, 1024, 0},    {1, 1024, 0},     {1023, 1024, 0},
                 {1024, 1024, 0}, {1025, 1024, 0},  {3000, 1024, 0},
                 {1, 128, 0x1A},  {130, 128, 0x1A}, {1025, 128, 0x1A}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.size) + " in " + std::to_string(k.blockBytes));
        const Bytes bytes = test::RandomBytes(k.size, static_cast<uint32_t>(k.size + 1));
        Receiver r(dir / "out.bin");
        r.c.progress = RecordProgress;
        progressCalls.clear();
        test::DeviceSendScript script;
        script.blockBytes = k.blockBytes;
        script.pad = k.pad;
        EXPECT_EQ(r.Run([&](BlockLine& l) { return DeviceSend(l, "f.bin", bytes, script); }), "");
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(ReadFileBytes(r.path), bytes);
        EXPECT_EQ(r.c.totalSize, k.size);
        EXPECT_EQ(r.c.doneSize, k.size);
        // One call per data block, each before the block is counted.
        const size_t blocks = k.size == 0 ? 1 : (k.size + k.blockBytes - 1) / k.blockBytes;
        ASSERT_EQ(progressCalls.size(), blocks);
        const uint32_t beforeLast = static_cast<uint32_t>((blocks - 1) * k.blockBytes);
        EXPECT_EQ(progressCalls.back(),
                  std::make_pair(uint32_t(k.size), std::min(beforeLast, uint32_t(k.size))));
    }
}

// A block sent again (the device missed the ACK) is acknowledged and not
// written twice, also across the wrap from 255 to 0: over 256 KiB with a
// lost ACK at blocks 255, 256 (numbered 0) and 257 (numbered 1).
TEST_F(YmodemReceiveTest, ARepeatedBlockIsAcknowledgedAndNotWrittenTwice) {
    const struct {
        size_t size;
        std::set<uint32_t> repeats;
    } cases[] = {
        {5000, {1, 2, 5}},
        {300 * 1024 + 7, {254, 255, 256, 257}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.size);
        const Bytes bytes = test::RandomBytes(k.size, 11);
        Receiver r(dir / "out.bin");
        test::DeviceSendScript script;
        script.repeatBlocks = k.repeats;
        EXPECT_EQ(r.Run([&](BlockLine& l) { return DeviceSend(l, "f.bin", bytes, script); }), "");
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(ReadFileBytes(r.path), bytes);
    }
}

// Four failures of any kind are answered with NAK; an accepted block
// starts the count again.
TEST_F(YmodemReceiveTest, FailuresAreNakedAndAnAcceptedBlockResetsTheCount) {
    const Bytes bytes = test::RandomBytes(2048, 13);
    const Bytes one(bytes.begin(), bytes.begin() + 1024);
    const Bytes two(bytes.begin() + 1024, bytes.end());
    Receiver r(dir / "out.bin");
    const std::string fault = r.Run([&](BlockLine& l) -> std::string {
        if (!Opening(l, bytes.size())) return "opening";
        Bytes badCrc = MakeBlock(1, one);
        badCrc[500] ^= 0x40;
        Bytes badComplement = MakeBlock(1, one);
        badComplement[2] = 0;
        const Bytes failures[] = {badCrc, badComplement, MakeBlock(3, one), Bytes{'x'}};
        for (const Bytes& f : failures) {
            l.Write(f);
            if (l.ReadByte() != test::kNak) return "no NAK";
        }
        l.Write(MakeBlock(1, one));
        if (l.ReadByte() != test::kAck) return "block 1";
        Bytes badTwo = MakeBlock(2, two);
        badTwo[500] ^= 0x40;
        l.Write(badTwo);  // would be the fifth failure without the reset
        if (l.ReadByte() != test::kNak) return "no NAK after the reset";
        l.Write(MakeBlock(2, two));
        if (l.ReadByte() != test::kAck) return "block 2";
        l.WriteByte(test::kEot);
        if (l.ReadByte() != test::kAck || l.ReadByte() != test::kC) return "EOT";
        l.Write(MakeBlock(0, Bytes{}, 128));
        return l.ReadByte() == test::kAck ? "" : "end of batch";
    });
    EXPECT_EQ(fault, "");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(ReadFileBytes(r.path), bytes);
}

// The fifth failure in a row cancels with the code of its cause. The cases
// wait for the receiver's time limits, so they run side by side; silence,
// the fifth cause, has its test on a hand-moved clock below.
TEST_F(YmodemReceiveTest, TheFifthFailureCancelsWithTheCodeOfItsCause) {
    const Bytes data(1024, 0x55);
    Bytes badCrc = MakeBlock(1, data);
    badCrc[100] ^= 1;
    Bytes badComplement = MakeBlock(1, data);
    badComplement[2] = 0xFF;
    Bytes malformedEnd(128, 0);
    malformedEnd[126] = '1';
    struct Case {
        const char* what;
        bool opening;   // block 0 is accepted first
        Bytes attempt;  // written five times, each after the receiver's reply
        int result;
    };
    const Case cases[] = {
        {"bad start byte", true, {'x'}, 305},
        {"bad complement", true, badComplement, 307},
        {"wrong block", true, MakeBlock(9, data), 309},
        // While a header is expected nothing counts as a repeat, block 255
        // included.
        {"255 while a header is expected", false, MakeBlock(255, data), 309},
        {"bad CRC", true, badCrc, 310},
        {"empty block 0 with bytes at the end", false, MakeBlock(0, malformedEnd, 128), 311},
    };
    std::vector<std::unique_ptr<Receiver>> receivers;
    std::vector<std::future<Bytes>> runs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        receivers.push_back(std::make_unique<Receiver>(dir / ("out" + std::to_string(i))));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        runs.push_back(std::async(std::launch::async, [&, i] {
            const Case& k = cases[i];
            // What the device saw after its opening: the replies, then CANs.
            return receivers[i]->Run([&](BlockLine& l) {
                Bytes seen;
                if (k.opening && !Opening(l, data.size())) return Bytes{'?'};
                if (!k.opening && l.ReadByte() != test::kC) return Bytes{'?'};
                for (int attempt = 0; attempt < 5; ++attempt) {
                    l.Write(k.attempt);
                    if (attempt < 4) seen.push_back(static_cast<uint8_t>(l.ReadByte(5000)));
                }
                const Bytes cans = l.Read(3, 5000);
                const Bytes rest = l.ReadUntilSilent(300);
                seen.insert(seen.end(), cans.begin(), cans.end());
                seen.insert(seen.end(), rest.begin(), rest.end());
                return seen;
            });
        }));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const Bytes seen = runs[i].get();
        EXPECT_EQ(receivers[i]->result, cases[i].result);
        // The same request again after silence, NAK after anything else.
        const uint8_t reply = cases[i].result == 304 ? test::kC : test::kNak;
        // Filled in place, as below, for GCC 12 at -O3.
        Bytes expected(4 + kThreeCans.size(), reply);
        std::copy(kThreeCans.begin(), kThreeCans.end(), expected.begin() + 4);
        EXPECT_EQ(seen, expected);
    }
}

std::atomic<uint32_t> handTicks{0};
uint32_t HandClock() {
    return handTicks.load();
}

// Silence: each 3 s wait for a start byte ends when the clock passes it,
// and the receiver asks again with the same request; the fifth cancels
// with 304. The device moves the clock until the receiver answers, so a
// move that came before the receiver began to wait only costs one more.
TEST_F(YmodemReceiveTest, FiveSilencesCancelWith304) {
    SetDeadlineTickSource(HandClock);
    Receiver r(dir / "out.bin");
    const Bytes seen = r.Run([&](BlockLine& l) {
        if (!Opening(l, 1024)) return Bytes{'?'};
        Bytes s;
        while (s.size() < 4 + kThreeCans.size()) {
            handTicks += ymodem::kStartTimeoutMs + 1;
            const int byte = l.ReadByte(200);
            if (byte >= 0) s.push_back(static_cast<uint8_t>(byte));
        }
        const Bytes rest = l.ReadUntilSilent(300);
        s.insert(s.end(), rest.begin(), rest.end());
        return s;
    });
    SetDeadlineTickSource(nullptr);
    EXPECT_EQ(r.result, 304);
    // Filled in place: an insert at the end draws GCC 12's false
    // -Warray-bounds at -O3.
    Bytes expected(4 + kThreeCans.size(), test::kC);
    std::copy(kThreeCans.begin(), kThreeCans.end(), expected.begin() + 4);
    EXPECT_EQ(seen, expected);
}

TEST_F(YmodemReceiveTest, CanFromTheDeviceEndsWith315WithoutCans) {
    Receiver r(dir / "out.bin");
    const Bytes seen = r.Run([&](BlockLine& l) {
        Bytes s{static_cast<uint8_t>(l.ReadByte())};
        l.WriteByte(test::kCan);
        const Bytes rest = l.ReadUntilSilent(300);
        s.insert(s.end(), rest.begin(), rest.end());
        return s;
    });
    EXPECT_EQ(r.result, 315);
    EXPECT_EQ(seen, Bytes{test::kC});
}

// Data that cannot be written is a failure, not a short file reported as
// complete.
TEST_F(YmodemReceiveTest, AFailedFileWriteCancels) {
    Receiver r(dir / "out.bin");
    r.c.file.Close();
    // Open for reading only: every write fails.
    ASSERT_TRUE(r.c.file.OpenRead(r.path.wstring(), CLocalFile::Share::DenyWrite));
    const Bytes seen = r.Run([&](BlockLine& l) {
        if (!Opening(l, 100)) return Bytes{'?'};
        l.Write(MakeBlock(1, Bytes(100, 7)));
        return l.ReadUntilSilent(300);
    });
    EXPECT_EQ(r.result, 316);
    EXPECT_EQ(seen, kThreeCans);
}

// An EOT before the announced length is complete leaves a cut file: that is
// a failure, not a success.
TEST_F(YmodemReceiveTest, AnEotBeforeTheAnnouncedLengthCancels) {
    Receiver r(dir / "out.bin");
    const Bytes seen = r.Run([&](BlockLine& l) {
        if (!Opening(l, 3000)) return Bytes{'?'};
        l.Write(MakeBlock(1, Bytes(1024, 7)));
        if (l.ReadByte() != test::kAck) return Bytes{'!'};
        l.WriteByte(test::kEot);
        return l.ReadUntilSilent(300);
    });
    EXPECT_EQ(r.result, 317);
    EXPECT_EQ(seen, kThreeCans);
}

// What the host asked for is one file: a header block that does not say
// how long that file is, or a batch that goes on to a second file, ends
// the receive with CANs instead of storing something else as the file.
TEST_F(YmodemReceiveTest, AHeaderWithoutALengthOrASecondFileCancels) {
    const Bytes data(1024, 0x33);
    Bytes noDigits = test::HeaderData("f.bin", 0);
    std::fill(noDigits.begin() + 6, noDigits.end(), 0);  // "f.bin", 0, nothing
    Bytes letters = noDigits;
    letters[6] = 'x';
    letters[7] = '1';
    const struct {
        const char* what;
        Bytes header;     // block 0 of the first file
        bool secondFile;  // after the first file's EOT, block 0 of another
        int result;
    } cases[] = {
        {"no length field", noDigits, false, 319},
        {"a letter before the digits", letters, false, 319},
        {"a second file", test::HeaderData("f.bin", data.size()), true, 318},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Receiver r(dir / "out.bin");
        const Bytes seen = r.Run([&](BlockLine& l) {
            if (l.ReadByte() != test::kC) return Bytes{'?'};
            l.Write(MakeBlock(0, k.header, 128));
            if (k.secondFile) {
                if (l.ReadByte() != test::kAck || l.ReadByte() != test::kC) return Bytes{'0'};
                l.Write(MakeBlock(1, data));
                if (l.ReadByte() != test::kAck) return Bytes{'1'};
                l.WriteByte(test::kEot);
                if (l.ReadByte() != test::kAck || l.ReadByte() != test::kC) return Bytes{'E'};
                l.Write(MakeBlock(0, test::HeaderData("g.bin", 1024), 128));
            }
            return l.ReadUntilSilent(300);
        });
        EXPECT_EQ(r.result, k.result);
        EXPECT_EQ(seen, kThreeCans);
    }
}

// A data block that does not come (lost on its way, or our ACK was lost)
// is asked for with NAK: an ACK written again would let the sender take
// it for the acknowledgement of a block that never arrived.
TEST_F(YmodemReceiveTest, SilenceWhileADataBlockIsDueIsAnsweredWithNak) {
    const Bytes bytes = test::RandomBytes(3000, 17);
    const auto piece = [&](size_t i) {
        return Bytes(bytes.begin() + static_cast<long>(i * 1024),
                     bytes.begin() + static_cast<long>(std::min(bytes.size(), (i + 1) * 1024)));
    };
    Receiver r(dir / "out.bin");
    const std::string fault = r.Run([&](BlockLine& l) -> std::string {
        if (!Opening(l, bytes.size())) return "opening";
        l.Write(MakeBlock(1, piece(0)));
        if (l.ReadByte() != test::kAck) return "block 1";
        // Block 2 is lost: the receiver's start wait runs out.
        if (l.ReadByte(10000) != test::kNak) return "no NAK after block 2 was lost";
        l.Write(MakeBlock(2, piece(1)));
        if (l.ReadByte() != test::kAck) return "block 2";
        // Block 3 arrives, its ACK is lost: the block comes again.
        l.Write(MakeBlock(3, piece(2)));
        if (l.ReadByte() != test::kAck) return "block 3";
        if (l.ReadByte(10000) != test::kNak) return "no NAK after the ACK was lost";
        l.Write(MakeBlock(3, piece(2)));
        if (l.ReadByte() != test::kAck) return "block 3 again";
        l.WriteByte(test::kEot);
        if (l.ReadByte() != test::kAck || l.ReadByte() != test::kC) return "EOT";
        l.Write(MakeBlock(0, Bytes{}, 128));
        return l.ReadByte() == test::kAck ? "" : "end of batch";
    });
    EXPECT_EQ(fault, "");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(ReadFileBytes(r.path), bytes);
}

}  // namespace
}  // namespace kv
