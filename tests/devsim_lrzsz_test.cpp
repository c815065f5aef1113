// Cross-checks of the simulator's YMODEM sides against a third-party
// implementation: Debian's lrzsz. `sb` sends into the simulator's receiver
// and the simulator's sender sends into `rb`, over the pty and (each chunk
// one datagram) over UDP; the files must come out byte for byte the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devsim_process.h"
#include "lrzsz_peer.h"
#include "test_files.h"

namespace kv::test {
namespace {

constexpr int kLrzszTimeoutMs = 60000;

// Runs an lrzsz program on a pty of its own, relayed to `line` (the
// simulator's pty or a datagram socket connected to its UDP port), until it
// ends: its exit status, or -1. rb clears its input after every reply; the
// relay holds the simulator's next bytes until it has done so, as the time
// on a real wire would.
int RunPeer(int line, const std::vector<std::string>& argv, const std::string& dir,
            std::string& log) {
    const bool isRb = argv.front() == kLrzszRb;
    LrzszPeer peer(line, argv, dir,
                   isRb ? LrzszPeer::Habit::ClearsInputAfterReply : LrzszPeer::Habit::Plain);
    const int status = peer.Wait(kLrzszTimeoutMs);
    log = peer.Log() + peer.Trace();
    return status;
}

struct Case {
    const char* name;
    size_t size;
    bool oneK;  // sb -k: 1024-byte blocks (the tail still in 128-byte ones)
};

class LrzszCrossCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kLrzszSb, X_OK) != 0 || access(kLrzszRb, X_OK) != 0)
            GTEST_SKIP() << "lrzsz is not installed";
        dir_ = std::filesystem::temp_directory_path() / ("kv_lrzsz_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // A fresh, empty directory for one run.
    std::string RunDir(const std::string& name) {
        const std::filesystem::path dir = dir_ / name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        return dir.string();
    }

    std::filesystem::path dir_;
};

const Case kCases[] = {
    {"empty", 0, false},          {"one_byte", 1, false},       {"one_block", 128, false},
    {"odd_tail", 1000, true},     {"one_k", 1024, true},        {"one_k_plus_one", 1025, false},
    {"mixed_blocks", 5000, true}, {"many_blocks", 70000, true},
};

TEST_F(LrzszCrossCheck, SbSendsIntoTheSimulatorOverThePty) {
    DevsimProcess sim({"--serial"});
    DevsimClient client(sim);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string dir = RunDir(std::string("sb_") + c.name);
        const std::string content = RandomText(c.size, static_cast<unsigned>(c.size) + 1);
        WriteFile(dir + "/source.bin", content);
        const std::string devicePath = std::string("\\incoming\\") + c.name + ".bin";
        ASSERT_EQ(client.Command("#fs -o send -f " + devicePath + " -p ymodem"), "OK>");
        std::vector<std::string> args{kLrzszSb, "-q"};
        if (c.oneK) args.push_back("-k");
        args.push_back("source.bin");
        std::string log;
        EXPECT_EQ(RunPeer(client.commandFd(), args, dir, log), 0) << log;
        // The simulator answers the next command once the transfer is over.
        ASSERT_EQ(client.Command("#status -o ping", 10000), "OK>");
        EXPECT_TRUE(ReadFile(sim.storeDir() + "/incoming/" + c.name + ".bin") == content);
    }
}

TEST_F(LrzszCrossCheck, SimulatorSendsIntoRbOverThePty) {
    DevsimProcess sim({"--serial"});
    DevsimClient client(sim);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string content = RandomText(c.size, static_cast<unsigned>(c.size) + 7);
        std::filesystem::create_directories(sim.storeDir() + "/images");
        WriteFile(sim.storeDir() + "/images/" + c.name + ".bin", content);
        const std::string dir = RunDir(std::string("rb_") + c.name);
        ASSERT_EQ(
            client.Command(std::string("#fs -o receive -f \\images\\") + c.name + ".bin -p ymodem"),
            "OK>");
        std::string log;
        EXPECT_EQ(RunPeer(client.commandFd(), {kLrzszRb, "-q"}, dir, log), 0) << log;
        ASSERT_EQ(client.Command("#status -o ping", 10000), "OK>");
        EXPECT_TRUE(ReadFile(dir + "/" + c.name + ".bin") == content);
    }
}

TEST_F(LrzszCrossCheck, SbAndRbOverUdpDatagrams) {
    DevsimProcess sim({"--lan", "127.0.0.1:0"});
    DevsimClient client(sim);
    const std::string content = RandomText(70000, 99);

    const std::string sendDir = RunDir("udp_sb");
    WriteFile(sendDir + "/source.bin", content);
    ASSERT_EQ(client.Command("#fs -o send -f \\udp.bin -p ymodem"), "OK>");
    client.SendDatagram(std::string("\x00\x02", 2));
    std::string log;
    EXPECT_EQ(RunPeer(client.udpFd(), {kLrzszSb, "-q", "-k", "source.bin"}, sendDir, log), 0)
        << log;
    ASSERT_EQ(client.Command("#status -o ping", 10000), "OK>");
    EXPECT_TRUE(ReadFile(sim.storeDir() + "/udp.bin") == content);

    const std::string receiveDir = RunDir("udp_rb");
    ASSERT_EQ(client.Command("#fs -o receive -f \\udp.bin -p ymodem"), "OK>");
    client.SendDatagram(std::string("\x00\x01", 2));
    EXPECT_EQ(RunPeer(client.udpFd(), {kLrzszRb, "-q"}, receiveDir, log), 0) << log;
    ASSERT_EQ(client.Command("#status -o ping", 10000), "OK>");
    EXPECT_TRUE(ReadFile(receiveDir + "/udp.bin") == content);
}

}  // namespace
}  // namespace kv::test
