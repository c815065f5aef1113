// Direct01Receive against a scripted device on a pseudo-terminal, with COM
// and with USB rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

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

const std::string kHandshake("@\0\n", 3);

std::string Hex(uint32_t v, const char* format = "%08x") {
    char text[16];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// How the scripted device answers.
struct Script {
    // Answer to the first "@", from the file's length.
    std::function<std::string(size_t)> lengthReply = [](size_t n) {
        return test::Join({"=", Hex(static_cast<uint32_t>(n)), ">\n"});
    };
    // Answer to the last "@", from the CRC-32 of the file.
    std::function<std::string(uint32_t)> crcReply = [](uint32_t crc) {
        return test::Join({"=", Hex(crc), ">\n"});
    };
    size_t hangUpAfter = SIZE_MAX;  // stop and hang up after this many data bytes
};

// The control lines the device saw, in order.
std::vector<std::string> PlayDevice(BlockLine& l, const Bytes& file, const Script& s) {
    std::vector<std::string> lines;
    lines.push_back(l.ReadLine());
    const std::string lengthReply = s.lengthReply(file.size());
    l.Write(lengthReply);
    if (lengthReply.find(">\n") == std::string::npos || file.empty()) {
        const Bytes rest = l.ReadUntilSilent(200);
        if (!rest.empty()) lines.emplace_back(rest.begin(), rest.end());
        return lines;
    }
    lines.push_back(l.ReadLine());
    if (s.hangUpAfter < file.size()) {
        l.Write(file.data(), s.hangUpAfter);
        // Let the host finish sending its line and start reading the data:
        // the line is to die in the middle of the data, not of that write.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        l.HangUp();
        return lines;
    }
    l.Write(file);
    lines.push_back(l.ReadLine());
    l.Write(s.crcReply(test::ReferenceCrc32(file.data(), file.size())));
    const Bytes rest = l.ReadUntilSilent(200);
    if (!rest.empty()) lines.emplace_back(rest.begin(), rest.end());
    return lines;
}

class Direct01ReceiveTest : public ::testing::Test {
  protected:
    // Receives `file` into out.bin; the control lines the device saw go to
    // `lines`.
    int Receive(const Bytes& file, const Script& script, std::vector<std::string>& lines,
                bool usb = false) {
        BlockLine line;
        CQZ_CLI c;
        EXPECT_EQ(line.OpenHost(c, usb), 0);
        EXPECT_TRUE(c.file.Create((dir / "out.bin").wstring()));
        c.progress = RecordProgress;
        progressCalls.clear();
        auto device =
            std::async(std::launch::async, [&] { return PlayDevice(line, file, script); });
        const int result = c.Direct01Receive();
        c.file.Close();
        lines = device.get();
        received = test::BlockTempDir::ReadFile(dir / "out.bin");
        totalSize = c.totalSize;
        lastError = c.lastError;
        return result;
    }

    test::BlockTempDir dir;
    Bytes received;
    uint32_t totalSize = 0;
    std::wstring lastError;
};

// "@" for the length, "@" to start, the bytes read in chunks of 1426 (one
// progress call each), "@" for the CRC-32.
TEST_F(Direct01ReceiveTest, ReceivesTheAnnouncedBytesInChunksOf1426) {
    for (const bool usb : {false, true}) {
        for (const size_t size : {1, 1426, 1427, 2852, 65537}) {
            SCOPED_TRACE((usb ? "USB " : "COM ") + std::to_string(size));
            const Bytes file = test::RandomBytes(size, static_cast<uint32_t>(size));
            std::vector<std::string> lines;
            EXPECT_EQ(Receive(file, Script{}, lines, usb), 0);
            EXPECT_EQ(lines, std::vector<std::string>(3, kHandshake));
            EXPECT_EQ(received, file);
            EXPECT_EQ(totalSize, size);
            EXPECT_EQ(progressCalls, test::ProgressAfterEachPiece(size, 1426));
        }
    }
}

TEST_F(Direct01ReceiveTest, AZeroLengthEndsAfterTheLengthReply) {
    std::vector<std::string> lines;
    EXPECT_EQ(Receive(Bytes{}, Script{}, lines), 0);
    EXPECT_EQ(lines, std::vector<std::string>{kHandshake});
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(progressCalls.empty());
}

// The device's replies: forms of the numbers that are accepted, and the
// answers that fail the receive with their codes.
TEST_F(Direct01ReceiveTest, JudgesTheDevicesReplies) {
    const auto length = [](const char* format) {
        return [format](size_t n) {
            return test::Join({"=", Hex(static_cast<uint32_t>(n), format), ">\n"});
        };
    };
    const auto crc = [](const char* format) {
        return [format](uint32_t v) { return test::Join({"=", Hex(v, format), ">\n"}); };
    };
    const struct {
        const char* what;
        Script script;
        int result;
    } cases[] = {
        {"upper-case digits", {length("%08X"), crc("%08X")}, 0},
        {"0x prefixes, no leading zeros", {length("0x%x"), crc(" 0X%X")}, 0},
        {"intermediate frames first",
         {[](size_t n) {
              return test::Join({"*\n=", Hex(static_cast<uint32_t>(n)), ">\n"});
          },
          crc("%08x")},
         0},
        {"length refused", {[](size_t) { return std::string("=!\n"); }, crc("%08x")}, 22},
        {"wrong CRC-32",
         {length("%08x"),
          [](uint32_t v) {
              return test::Join({"=", Hex(v + 1), ">\n"});
          }},
         18},
        {"CRC reply ending with !",
         {length("%08x"),
          [](uint32_t v) {
              return test::Join({"=", Hex(v), "!\n"});
          }},
         22},
    };
    const Bytes file = test::RandomBytes(3000, 31);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> lines;
        EXPECT_EQ(Receive(file, k.script, lines), k.result);
        if (k.result == 0 || k.result == 18) {
            EXPECT_EQ(received, file);
        }
    }
}

// A line that goes dead in the middle of the data fails the reading step.
TEST_F(Direct01ReceiveTest, ALineThatDiesMidTransferFailsWith23) {
    Script script;
    script.hangUpAfter = 2000;
    std::vector<std::string> lines;
    EXPECT_EQ(Receive(test::RandomBytes(5000, 32), script, lines), 23);
    EXPECT_EQ(lastError, L"Error. An error occurred during the file reading.");
}

// Bytes that cannot be stored are not a success.
TEST_F(Direct01ReceiveTest, AFailedFileWriteFails) {
    BlockLine line;
    CQZ_CLI c;
    ASSERT_EQ(line.OpenHost(c), 0);
    const Bytes file = test::RandomBytes(3000, 33);
    // Open for reading only: every write fails.
    const auto path = dir.WriteFile("ro.bin", Bytes{});
    ASSERT_TRUE(c.file.OpenRead(path.wstring(), CLocalFile::Share::DenyWrite));
    auto device = std::async(std::launch::async, [&] {
        const std::string first = line.ReadLine();
        line.Write(test::Join({"=", Hex(static_cast<uint32_t>(file.size())), ">\n"}));
        const std::string second = line.ReadLine();
        line.Write(file);
        return first == kHandshake && second == kHandshake && line.ReadUntilSilent(300).empty();
    });
    EXPECT_EQ(c.Direct01Receive(), 22);
    EXPECT_EQ(c.lastError, L"Error. An error occurred during the file reception.");
    EXPECT_TRUE(device.get());
}

}  // namespace
}  // namespace kv
