// Direct01Send against a scripted device on a pseudo-terminal, with COM and
// with USB rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "block_line.h"
#include "block_temp_dir.h"
#include "qz_cli.h"
#include "text_join.h"

namespace kv {
namespace {

using test::BlockLine;
using test::Bytes;

std::vector<std::pair<uint32_t, uint32_t>> progressCalls;
void RecordProgress(uint32_t total, uint32_t done) {
    progressCalls.emplace_back(total, done);
}

std::string Hex8(uint32_t v, const char* format = "%08x") {
    char text[16];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// How the scripted device answers.
struct Script {
    std::string lengthReply = "=>\n";  // answer to the length line
    // Answer to the data, from the CRC-32 of what came; empty: none.
    std::function<std::string(uint32_t)> crcReply = [](uint32_t crc) {
        return test::Join({"=", Hex8(crc), ">\n"});
    };
    int dataTimeoutMs = 10000;  // for all the announced bytes
};

struct Seen {
    std::string line;  // the length line, 0 byte and line feed included
    Bytes data;
    Bytes after;  // anything after the data
};

Seen PlayDevice(BlockLine& l, const Script& s) {
    Seen seen;
    seen.line = l.ReadLine();
    l.Write(s.lengthReply);
    if (s.lengthReply.find(">\n") != std::string::npos && seen.line.size() == 12) {
        const uint32_t length =
            static_cast<uint32_t>(std::stoul(seen.line.substr(2, 8), nullptr, 16));
        seen.data = l.Read(length, s.dataTimeoutMs);
        if (s.crcReply)
            l.Write(s.crcReply(test::ReferenceCrc32(seen.data.data(), seen.data.size())));
    }
    seen.after = l.ReadUntilSilent(200);
    return seen;
}

class Direct01SendTest : public ::testing::Test {
  protected:
    // Sends `bytes` from a file with `announced` as totalSize (the file's
    // length unless given).
    int Send(const Bytes& bytes, const Script& script, Seen& seen, bool usb = false,
             int64_t announced = -1) {
        BlockLine line;
        CQZ_CLI c;
        EXPECT_EQ(line.OpenHost(c, usb), 0);
        const auto path = dir.WriteFile("src.bin", bytes);
        EXPECT_TRUE(c.file.OpenRead(path.wstring(), CLocalFile::Share::DenyWrite));
        c.totalSize = static_cast<uint32_t>(announced < 0 ? bytes.size() : announced);
        c.progress = RecordProgress;
        progressCalls.clear();
        auto device = std::async(std::launch::async, [&] { return PlayDevice(line, script); });
        const int result = c.Direct01Send();
        seen = device.get();
        if (result != 0) {
            EXPECT_EQ(c.lastError, L"Error. An error occurred during the file transmission.");
        }
        return result;
    }

    test::BlockTempDir dir;
};

// The length line, the bytes in writes of at most 65536 (one progress call
// per write), and the device's CRC-32 compared.
TEST_F(Direct01SendTest, SendsTheLengthThenTheBytesInChunksOf65536) {
    for (const bool usb : {false, true}) {
        for (const size_t size : {1, 1426, 65536, 65537, 200000}) {
            SCOPED_TRACE((usb ? "USB " : "COM ") + std::to_string(size));
            const Bytes bytes = test::RandomBytes(size, static_cast<uint32_t>(size));
            Seen seen;
            EXPECT_EQ(Send(bytes, Script{}, seen, usb), 0);
            EXPECT_EQ(seen.line, "@h" + Hex8(static_cast<uint32_t>(size)) + std::string("\0\n", 2));
            EXPECT_EQ(seen.data, bytes);
            EXPECT_TRUE(seen.after.empty());
            EXPECT_EQ(progressCalls, test::ProgressAfterEachPiece(size, 65536));
        }
    }
}

TEST_F(Direct01SendTest, AZeroLengthEndsAfterTheDevicesReady) {
    Seen seen;
    EXPECT_EQ(Send(Bytes{}, Script{}, seen), 0);
    EXPECT_EQ(seen.line, std::string("@h00000000\0\n", 12));
    EXPECT_TRUE(seen.data.empty());
    EXPECT_TRUE(seen.after.empty());
    EXPECT_TRUE(progressCalls.empty());
}

// The device's replies: forms of the number that are accepted, and the
// answers that fail the send.
TEST_F(Direct01SendTest, JudgesTheDevicesReplies) {
    const auto reply = [](const char* format) {
        return [format](uint32_t crc) { return test::Join({"=", Hex8(crc, format), ">\n"}); };
    };
    const struct {
        const char* what;
        Script script;
        int result;
        bool dataSent;
    } cases[] = {
        {"upper-case digits", {"=>\n", reply("%08X")}, 0, true},
        {"0x prefix and no leading zeros", {"=>\n", reply(" 0x%x")}, 0, true},
        {"intermediate frames before ready", {"*\nworking*\n=>\n", reply("%08x")}, 0, true},
        {"wrong CRC-32",
         {"=>\n",
          [](uint32_t crc) {
              return test::Join({"=", Hex8(crc ^ 1), ">\n"});
          }},
         18,
         true},
        {"CRC reply ending with !",
         {"=>\n",
          [](uint32_t crc) {
              return test::Join({"=", Hex8(crc), "!\n"});
          }},
         18,
         true},
        {"CRC reply after an intermediate frame",
         {"=>\n",
          [](uint32_t crc) {
              return test::Join({"*\n=", Hex8(crc), ">\n"});
          }},
         18,
         true},
        {"length refused", {"=!\n", nullptr}, 18, false},
    };
    const Bytes bytes = test::RandomBytes(70000, 21);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Seen seen;
        EXPECT_EQ(Send(bytes, k.script, seen), k.result);
        EXPECT_EQ(seen.data.empty() && seen.after.empty(), !k.dataSent);
    }
}

// A file that gives fewer bytes than announced cannot finish: the send
// fails instead of leaving the device waiting for bytes that never come.
TEST_F(Direct01SendTest, AFileShorterThanAnnouncedFails) {
    const Bytes bytes = test::RandomBytes(70000, 22);
    Script script;
    script.crcReply = nullptr;
    script.dataTimeoutMs = 1000;
    Seen seen;
    EXPECT_EQ(Send(bytes, script, seen, false, 140000), 18);
    EXPECT_EQ(seen.line, "@h" + Hex8(140000) + std::string("\0\n", 2));
}

}  // namespace
}  // namespace kv
