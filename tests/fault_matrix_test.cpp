// The fault matrix: kv_cmds -sendfile and -getfile end to end against
// kv_devsim with one device fault at a time, over each port type where the
// fault can happen. Every case ends either with the identical file at the
// far end, or with the error message of the failed step, exit status 2,
// the earlier file at the destination untouched and no temporary file left.
// Each case is its own test, so CTest runs them side by side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "devsim_process.h"
#include "run_process.h"
#include "test_files.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::DevsimProcess;
using test::ProcessResult;
using test::ReadFile;
using test::Workspace;
using test::WriteFile;

// Where the bytes travel: YMODEM on COM, direct01 on USB, and on the LAN
// YMODEM over UDP (an old device) or direct01 over TCP (a newer one).
enum class Port { Com, Usb, Lan, LanDirect01 };
enum class Direction { Send, Receive };

constexpr const char* kNewLanDevice = "\"voduro01\",\"(c) Vornakite\",\"12.00.00\"";

// The messages of the failed steps.
constexpr const char* kSendFailed = "Error. An error occurred during the file transmission.\n";
constexpr const char* kReceiveFailed = "Error. An error occurred during the file reception.\n";

struct FaultCase {
    const char* name;
    Port port;
    Direction direction;
    std::vector<std::string> switches;  // kv_devsim fault switches
    const char* error;                  // nullptr: the transfer succeeds
    // Set while the host behaviour the case needs is not built yet: the
    // case is skipped with this text.
    const char* waitsFor = nullptr;
};

// A file of several YMODEM blocks (1024-byte blocks, then a shorter tail),
// so that faults can act before, in and after the middle.
constexpr size_t kFileBytes = 5000;

const char* kWaitsForUdpRecovery =
    "a host that recovers a lost UDP datagram (NAK after a silent wait, block sent again after a "
    "reply time-out)";

std::vector<FaultCase> Cases() {
    const auto S = Direction::Send;
    const auto R = Direction::Receive;
    std::vector<FaultCase> cases = {
        // The device NAKs a block once: block 0, the first and a later data block.
        {"NakBlock0", Port::Com, S, {"--nak-block", "0"}, nullptr},
        {"NakBlock1", Port::Com, S, {"--nak-block", "1"}, nullptr},
        {"NakBlock4", Port::Com, S, {"--nak-block", "4"}, nullptr},
        {"NakBlock0", Port::Lan, S, {"--nak-block", "0"}, nullptr},
        {"NakBlock1", Port::Lan, S, {"--nak-block", "1"}, nullptr},
        {"NakBlock4", Port::Lan, S, {"--nak-block", "4"}, nullptr},
        // The device sends a block with a bad CRC once: the host NAKs it.
        {"CorruptBlock0", Port::Com, R, {"--corrupt-crc", "0"}, nullptr},
        {"CorruptBlock1", Port::Com, R, {"--corrupt-crc", "1"}, nullptr},
        {"CorruptBlock3", Port::Com, R, {"--corrupt-crc", "3"}, nullptr},
        {"CorruptBlock0", Port::Lan, R, {"--corrupt-crc", "0"}, nullptr},
        {"CorruptBlock1", Port::Lan, R, {"--corrupt-crc", "1"}, nullptr},
        {"CorruptBlock3", Port::Lan, R, {"--corrupt-crc", "3"}, nullptr},
        // A datagram toward the device is lost. Sending, the host's
        // datagrams after the preamble are blocks 0, 1, 2, ...; the device
        // asks again after its silent wait.
        // Block 0 lost: the device asks with "C" again, which the host must
        // not take for an answer.
        {"LostHostBlock0",
         Port::Lan,
         S,
         {"--drop-host-datagram", "1"},
         nullptr,
         kWaitsForUdpRecovery},
        {"LostHostBlock1", Port::Lan, S, {"--drop-host-datagram", "2"}, nullptr},
        {"LostHostBlock4", Port::Lan, S, {"--drop-host-datagram", "5"}, nullptr},
        {"LostHostEot", Port::Lan, S, {"--drop-host-datagram", "6"}, nullptr},
        // Receiving, the host's datagrams are "C", ACK (block 0), "C",
        // ACK (block 1), ...: a lost ACK makes the device send the block
        // again.
        {"LostHostStart", Port::Lan, R, {"--drop-host-datagram", "1"}, nullptr},
        {"LostAckOfBlock0", Port::Lan, R, {"--drop-host-datagram", "2"}, nullptr},
        {"LostAckOfBlock1", Port::Lan, R, {"--drop-host-datagram", "4"}, nullptr},
        {"LostAckOfBlock3", Port::Lan, R, {"--drop-host-datagram", "6"}, nullptr},
        // A datagram toward the host is lost. Receiving, the device's
        // datagrams are blocks 0, 1, 2, ...; the host asks again ("C" for
        // the first data block, NAK for a later one) after its wait.
        {"LostBlock0", Port::Lan, R, {"--drop-datagram", "1"}, nullptr},
        {"LostBlock1", Port::Lan, R, {"--drop-datagram", "2"}, nullptr},
        {"LostBlock4", Port::Lan, R, {"--drop-datagram", "5"}, nullptr},
        // Sending, they are "C", ACK (block 0), "C", ACK (block 1), ...:
        // after a lost ACK the device NAKs when its wait for the next block
        // ends, or the host sends the block again after its own wait.
        {"LostStart", Port::Lan, S, {"--drop-datagram", "1"}, nullptr},
        {"LostAckOfBlock0", Port::Lan, S, {"--drop-datagram", "2"}, nullptr, kWaitsForUdpRecovery},
        {"LostAckOfBlock1", Port::Lan, S, {"--drop-datagram", "4"}, nullptr},
        {"LostAckOfBlock4", Port::Lan, S, {"--drop-datagram", "7"}, nullptr},
        // EOT is NAKed once (the usual YMODEM habit), or every time.
        {"NakFirstEot", Port::Com, S, {"--nak-eot"}, nullptr},
        {"NakFirstEot", Port::Lan, S, {"--nak-eot"}, nullptr},
        {"NakEveryEot", Port::Com, S, {"--nak-every-eot"}, kSendFailed},
        {"NakEveryEot", Port::Lan, S, {"--nak-every-eot"}, kSendFailed},
        // The device cancels in the middle.
        {"CancelAtBlock2", Port::Com, S, {"--cancel-block", "2"}, kSendFailed},
        {"CancelAtBlock2", Port::Lan, S, {"--cancel-block", "2"}, kSendFailed},
        {"CancelAtBlock2", Port::Com, R, {"--cancel-block", "2"}, kReceiveFailed},
        {"CancelAtBlock2", Port::Lan, R, {"--cancel-block", "2"}, kReceiveFailed},
        // The device goes quiet half-way (sending: in the middle of a block).
        {"SilentMidTransfer", Port::Com, S, {"--silent-mid-transfer"}, kSendFailed},
        {"SilentMidTransfer", Port::Lan, S, {"--silent-mid-transfer"}, kSendFailed},
        {"SilentMidTransfer", Port::Usb, S, {"--silent-mid-transfer"}, kSendFailed},
        {"SilentMidTransfer", Port::LanDirect01, S, {"--silent-mid-transfer"}, kSendFailed},
        {"SilentMidBlock", Port::Com, R, {"--silent-mid-transfer"}, kReceiveFailed},
        {"SilentMidBlock", Port::Lan, R, {"--silent-mid-transfer"}, kReceiveFailed},
        {"SilentMidTransfer", Port::Usb, R, {"--silent-mid-transfer"}, kReceiveFailed},
        {"SilentMidTransfer", Port::LanDirect01, R, {"--silent-mid-transfer"}, kReceiveFailed},
        // The device closes the connection half-way (a LAN device can).
        {"CloseMidTransfer", Port::Lan, S, {"--close-mid-transfer"}, kSendFailed},
        {"CloseMidTransfer", Port::LanDirect01, S, {"--close-mid-transfer"}, kSendFailed},
        {"CloseMidTransfer", Port::Lan, R, {"--close-mid-transfer"}, kReceiveFailed},
        {"CloseMidTransfer", Port::LanDirect01, R, {"--close-mid-transfer"}, kReceiveFailed},
        // direct01's CRC-32 does not match what went over the line.
        {"WrongCrc32", Port::Usb, S, {"--wrong-crc32"}, kSendFailed},
        {"WrongCrc32", Port::LanDirect01, S, {"--wrong-crc32"}, kSendFailed},
        {"WrongCrc32", Port::Usb, R, {"--wrong-crc32"}, kReceiveFailed},
        {"WrongCrc32", Port::LanDirect01, R, {"--wrong-crc32"}, kReceiveFailed},
    };
    // Reply frames cut into pieces, or several in one write: on every
    // port, both ways.
    for (const char* framing : {"--split-replies", "--coalesce-frames"}) {
        const char* name = framing[2] == 's' ? "SplitFrames" : "CoalescedFrames";
        for (Port port : {Port::Com, Port::Usb, Port::Lan, Port::LanDirect01}) {
            cases.push_back({name, port, S, {framing}, nullptr});
            cases.push_back({name, port, R, {framing}, nullptr});
        }
    }
    return cases;
}

std::string PortName(Port port) {
    switch (port) {
        case Port::Com:
            return "Com";
        case Port::Usb:
            return "Usb";
        case Port::Lan:
            return "Lan";
        case Port::LanDirect01:
            return "LanDirect01";
    }
    return "";
}

void PrintTo(const FaultCase& k, std::ostream* os) {
    *os << k.name << " on " << PortName(k.port)
        << (k.direction == Direction::Send ? ", sending" : ", receiving");
}

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) {
    const FaultCase& k = info.param;
    return std::string(k.name) + "_" + PortName(k.port) + "_" +
           (k.direction == Direction::Send ? "Send" : "Receive");
}

std::vector<std::string> SimulatorArgs(const FaultCase& k) {
    std::vector<std::string> args = k.port == Port::Lan || k.port == Port::LanDirect01
                                        ? std::vector<std::string>{"--lan", "127.0.0.1:0"}
                                        : std::vector<std::string>{"--serial"};
    if (k.port == Port::LanDirect01) args.insert(args.end(), {"--identity", kNewLanDevice});
    args.insert(args.end(), k.switches.begin(), k.switches.end());
    return args;
}

std::vector<std::string> PortArgs(Port port, const DevsimProcess& sim) {
    switch (port) {
        case Port::Com:
            return {"-port", "COM", "-com_port", sim.ptyPath(), "-com_baudrate", "115200"};
        case Port::Usb:
            return {"-port", "USB", "-com_port", sim.ptyPath()};
        case Port::Lan:
        case Port::LanDirect01:
            break;
    }
    return {"-port", "LAN", "-com_port", sim.lanAddress()};
}

// The names in a folder, hidden ones included.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The device puts a received file in place just after its last answer, so
// the host may be done a moment before: the stored file once it holds
// `expected`, or what it holds after a generous wait.
std::string StoredOnceSettled(const fs::path& stored, const std::string& expected) {
    std::string now = ReadFile(stored);
    for (int i = 0; i < 200 && now != expected; ++i) {
        usleep(50000);
        now = ReadFile(stored);
    }
    return now;
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, EndsWithTheIdenticalFileOrTheErrorAndNothingLost) {
    const FaultCase& k = GetParam();
    // KV_FAULTS_RUN_WAITING=1 runs them anyway, to see where the host stands.
    if (k.waitsFor != nullptr && std::getenv("KV_FAULTS_RUN_WAITING") == nullptr)
        GTEST_SKIP() << "waits for " << k.waitsFor;

    Workspace ws("kv-faults");
    const std::string content = test::RandomText(kFileBytes, 77);
    const std::string earlier = "the earlier file of that name";
    DevsimProcess sim(SimulatorArgs(k));
    const fs::path stored = fs::path(sim.storeDir()) / "images" / "x.bin";
    std::vector<std::string> args = PortArgs(k.port, sim);
    if (k.direction == Direction::Send) {
        WriteFile(ws.Path("x.bin"), content);
        WriteFile(stored, earlier);
        args.insert(args.end(), {"-sendfile", ws.Path("x.bin").string(), "-dest", "\\images"});
    } else {
        WriteFile(stored, content);
        WriteFile(ws.Out() / "x.bin", earlier);
        args.insert(args.end(), {"-getfile", "\\images\\x.bin", "-dest", ws.Out().string()});
    }

    const ProcessResult r = test::RunProcess(KV_CMDS_PATH, args, 170000);
    ASSERT_FALSE(r.timedOut) << "kv_cmds did not end";
    // Files are compared whole but reported by size: their bytes would
    // drown the message.
    const auto same = [](const std::string& a, const std::string& b) {
        return ::testing::AssertionResult(a == b)
               << a.size() << " bytes, " << (a == b ? "equal to" : "not equal to") << " the "
               << b.size() << " expected";
    };
    if (k.direction == Direction::Send) {
        EXPECT_TRUE(same(ReadFile(ws.Path("x.bin")), content)) << "the source changed";
    }
    if (k.error == nullptr) {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.exitStatus, 0);
        const std::string arrived = k.direction == Direction::Send
                                        ? StoredOnceSettled(stored, content)
                                        : ReadFile(ws.Out() / "x.bin");
        EXPECT_TRUE(same(arrived, content)) << "the file at the far end";
    } else {
        EXPECT_EQ(r.out, k.error);
        EXPECT_EQ(r.exitStatus, 2);
        if (k.direction == Direction::Receive) {
            EXPECT_TRUE(same(ReadFile(ws.Out() / "x.bin"), earlier)) << "the earlier local file";
        }
    }
    if (k.direction == Direction::Receive) {
        // No temporary file is left beside the target.
        EXPECT_EQ(Entries(ws.Out()), std::vector<std::string>{"x.bin"});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultMatrix, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace kv
