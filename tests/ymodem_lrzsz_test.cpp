// Interoperability with a third-party YMODEM peer, Debian's lrzsz, over
// pseudo-terminals. Our engines keep their own rules against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "block_line.h"
#include "block_temp_dir.h"
#include "block_ymodem_device.h"
#include "lrzsz_peer.h"
#include "qz_cli.h"

namespace kv {
namespace {

using test::BlockLine;
using test::Bytes;

// Our sender into rb, across the 255 -> 0 block-number wrap: rb stores the
// file byte for byte. rb ends by draining its terminal and then discarding
// its input and output; on a pseudo-terminal the drain does not wait for
// the far side, so the ACK for our empty block 0 is often thrown away
// before the relay gets it. Our sender keeps its rule: a block without a
// reply within 10000 ms goes out again, and the fifth such failure is 293
// (with CANs), although rb has the whole file; when the ACK does get
// through, the result is 0.
TEST(YmodemLrzsz, OurSenderIntoRb) {
    test::BlockTempDir dir;
    BlockLine line;
    CQZ_CLI c;
    ASSERT_EQ(line.OpenHost(c), 0);
    const Bytes bytes = test::RandomBytes(300 * 1024 + 77, 41);
    c.toMemory = 1;
    c.memBuffer = bytes.data();
    c.totalSize = static_cast<uint32_t>(bytes.size());
    c.fileName = L"interop.bin";
    test::LrzszPeer rb(line, {test::kLrzszRb}, dir.path(),
                       test::LrzszPeer::Habit::ClearsInputAfterReply);
    ASSERT_TRUE(rb.started());
    const auto start = std::chrono::steady_clock::now();
    const int result = c.YmodemSend();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rb.Wait(15000), 0) << rb.Log();
    EXPECT_EQ(test::BlockTempDir::ReadFile(dir / "interop.bin"), bytes) << rb.Log();

    // rb's last replies: ACK for EOT, "C" for the next file, and an ACK for
    // the empty block 0 only when it survived rb's discarding.
    const Bytes replies = rb.FromPeer();
    ASSERT_GE(replies.size(), 2u);
    if (replies.back() == test::kAck) {
        EXPECT_EQ(result, 0) << rb.Trace();
    } else {
        EXPECT_EQ(replies.back(), test::kC);
        EXPECT_TRUE(rb.DiscardedOutput());
        EXPECT_EQ(result, 293) << rb.Trace();
        EXPECT_GE(elapsed, std::chrono::milliseconds(5 * 10000));
        // The CANs come after rb has ended: the relay may have taken them or
        // not. Stop it first, so that it cannot take them from the line
        // between the two reads below.
        rb.StopRelay();
        Bytes sent = rb.FromHost();
        const Bytes unrelayed = line.ReadUntilSilent(300);
        sent.insert(sent.end(), unrelayed.begin(), unrelayed.end());
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(Bytes(sent.end() - 3, sent.end()), Bytes(3, test::kCan)) << rb.Trace();
    }
}

struct Frame {
    uint8_t start = 0;
    uint8_t number = 0;
    Bytes data;
};

// What sb wrote, as frames; EOT is a frame without data, other bytes are
// skipped.
std::vector<Frame> Frames(const Bytes& stream) {
    std::vector<Frame> frames;
    for (size_t i = 0; i < stream.size();) {
        const uint8_t b = stream[i];
        const size_t size = b == test::kSoh ? 128 : b == test::kStx ? 1024 : 0;
        if (b == test::kEot) frames.push_back({b, 0, {}});
        if (size == 0 || i + size + 5 > stream.size()) {
            ++i;
            continue;
        }
        frames.push_back({b, stream[i + 1],
                          Bytes(stream.begin() + static_cast<long>(i + 3),
                                stream.begin() + static_cast<long>(i + 3 + size))});
        i += size + 5;
    }
    return frames;
}

// sb into our receiver: the file's bytes are written, cut to the length
// from block 0 although sb sends its tail in 128-byte blocks padded with
// 0x1A. sb's empty block 0 at the end carries non-zero bytes at 126 and
// 127, which our receiver refuses by rule: NAK four times, then CAN and
// 311, after the file was complete.
TEST(YmodemLrzsz, SbIntoOurReceiver) {
    const struct {
        const char* what;
        std::vector<std::string> options;
        size_t size;
        size_t fullBlocks;  // 1024-byte blocks before the 128-byte tail
    } cases[] = {
        {"1024-byte blocks", {"-k"}, 70000 + 77, 68},
        {"128-byte blocks", {}, 20000 + 77, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        test::BlockTempDir dir;
        const Bytes bytes = test::RandomBytes(k.size, 42);
        dir.WriteFile("interop.bin", bytes);
        BlockLine line;
        CQZ_CLI c;
        ASSERT_EQ(line.OpenHost(c), 0);
        ASSERT_TRUE(c.file.Create((dir / "received.bin").wstring()));
        std::vector<std::string> argv{test::kLrzszSb};
        argv.insert(argv.end(), k.options.begin(), k.options.end());
        argv.push_back("interop.bin");
        test::LrzszPeer sb(line, argv, dir.path());
        ASSERT_TRUE(sb.started());
        EXPECT_EQ(c.YmodemReceive(), 311);
        c.file.Close();
        sb.Wait(15000);
        EXPECT_EQ(c.totalSize, bytes.size());
        EXPECT_EQ(test::BlockTempDir::ReadFile(dir / "received.bin"), bytes) << sb.Log();

        // What sb sent: block 0, the data (the tail in 128-byte blocks, the
        // last padded with 0x1A), EOT, then its end block five times.
        const std::vector<Frame> frames = Frames(sb.FromPeer());
        const auto eot = std::find_if(frames.begin(), frames.end(),
                                      [](const Frame& f) { return f.start == test::kEot; });
        ASSERT_NE(eot, frames.end());
        const size_t tailBlocks = (k.size - k.fullBlocks * 1024 + 127) / 128;
        ASSERT_EQ(static_cast<size_t>(eot - frames.begin()), 1 + k.fullBlocks + tailBlocks);
        for (auto f = frames.begin() + 1; f != eot; ++f) {
            EXPECT_EQ(f->start, f - frames.begin() <= static_cast<long>(k.fullBlocks) ? test::kStx
                                                                                      : test::kSoh);
        }
        const Bytes& last = (eot - 1)->data;
        const size_t used = (k.size - k.fullBlocks * 1024) % 128;
        EXPECT_TRUE(std::all_of(last.begin() + static_cast<long>(used), last.end(),
                                [](uint8_t b) { return b == 0x1A; }));
        ASSERT_EQ(frames.end() - eot, 6);
        for (auto f = eot + 1; f != frames.end(); ++f) {
            EXPECT_EQ(f->start, test::kSoh);
            EXPECT_EQ(f->number, 0);
            EXPECT_EQ(f->data[0], 0);
            EXPECT_TRUE(f->data[126] != 0 || f->data[127] != 0);
        }
    }
}

}  // namespace
}  // namespace kv
