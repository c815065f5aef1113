// Cross-checks of the simulator's YMODEM sides against a third-party
// implementation: Debian's lrzsz. `sb` sends into the simulator's receiver
// and the simulator's sender sends into `rb`, over the pty and (through a
// small relay from a pty to datagrams) over UDP; the files must come out
// byte for byte the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "devsim_process.h"
#include "pty_pair.h"
#include "test_files.h"

namespace kv::test {
namespace {

constexpr int kLrzszTimeoutMs = 60000;
const char kSb[] = "/usr/bin/sb";
const char kRb[] = "/usr/bin/rb";

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Starts `argv` in `dir` with its standard input and output on `lineFd`
// (a pty slave); standard error goes to `dir`/lrzsz.log.
pid_t StartOnLine(const std::vector<std::string>& args, const std::string& dir, int lineFd) {
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string logPath = dir + "/lrzsz.log";
    const pid_t pid = fork();
    if (pid == 0) {
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(dir.c_str()) != 0) _exit(126);
        dup2(lineFd, STDIN_FILENO);
        dup2(lineFd, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for the child's end with a time limit; its exit status, or -1.
int WaitChild(pid_t pid, int timeoutMs) {
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd pfd{pidFd, POLLIN, 0};
    const int ready = poll(&pfd, 1, timeoutMs);
    close(pidFd);
    int status = 0;
    if (ready <= 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `args` on a pty whose master is relayed to the simulator's UDP port:
// each read from the master becomes one datagram, each datagram is written
// to the master. Returns the program's exit status, or -1.
int RunThroughUdpRelay(const std::vector<std::string>& args, const std::string& dir,
                       DevsimClient& client) {
    PtyPair pty;
    const int slave = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    const pid_t pid = StartOnLine(args, dir, slave);
    close(slave);
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool exited = false;
    for (int quietMs = 0; !exited;) {
        pollfd fds[3] = {
            {pty.master(), POLLIN, 0}, {client.udpFd(), POLLIN, 0}, {pidFd, POLLIN, 0}};
        if (poll(fds, 3, 1000) == 0 && (quietMs += 1000) >= kLrzszTimeoutMs) break;
        char buffer[4096];
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(pty.master(), buffer, sizeof buffer);
            if (n > 0) client.SendDatagram(std::string(buffer, static_cast<size_t>(n)));
        }
        if (fds[1].revents & POLLIN) pty.Write(client.ReadDatagram(0));
        exited = (fds[2].revents & POLLIN) != 0;
    }
    close(pidFd);
    return WaitChild(pid, exited ? 1000 : 0);
}

struct Case {
    const char* name;
    size_t size;
    bool oneK;  // sb -k: 1024-byte blocks (the tail still in 128-byte ones)
};

class LrzszCrossCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kSb, X_OK) != 0 || access(kRb, X_OK) != 0)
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
        const std::string content = RandomBytes(c.size, static_cast<unsigned>(c.size) + 1);
        WriteFile(dir + "/source.bin", content);
        const std::string devicePath = std::string("\\incoming\\") + c.name + ".bin";
        ASSERT_EQ(client.Command("#fs -o send -f " + devicePath + " -p ymodem"), "OK>");
        std::vector<std::string> args{kSb, "-q"};
        if (c.oneK) args.push_back("-k");
        args.push_back("source.bin");
        EXPECT_EQ(WaitChild(StartOnLine(args, dir, client.commandFd()), kLrzszTimeoutMs), 0)
            << ReadFile(dir + "/lrzsz.log");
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
        const std::string content = RandomBytes(c.size, static_cast<unsigned>(c.size) + 7);
        std::filesystem::create_directories(sim.storeDir() + "/images");
        WriteFile(sim.storeDir() + "/images/" + c.name + ".bin", content);
        const std::string dir = RunDir(std::string("rb_") + c.name);
        ASSERT_EQ(
            client.Command(std::string("#fs -o receive -f \\images\\") + c.name + ".bin -p ymodem"),
            "OK>");
        EXPECT_EQ(WaitChild(StartOnLine({kRb, "-q"}, dir, client.commandFd()), kLrzszTimeoutMs), 0)
            << ReadFile(dir + "/lrzsz.log");
        ASSERT_EQ(client.Command("#status -o ping", 10000), "OK>");
        EXPECT_TRUE(ReadFile(dir + "/" + c.name + ".bin") == content);
    }
}

TEST_F(LrzszCrossCheck, SbAndRbOverUdpDatagrams) {
    DevsimProcess sim({"--lan", "127.0.0.1:0"});
    DevsimClient client(sim);
    const std::string content = RandomBytes(70000, 99);

    const std::string sendDir = RunDir("udp_sb");
    WriteFile(sendDir + "/source.bin", content);
    ASSERT_EQ(client.Command("#fs -o send -f \\udp.bin -p ymodem"), "OK>");
    client.SendDatagram(std::string("\x00\x02", 2));
    EXPECT_EQ(RunThroughUdpRelay({kSb, "-q", "-k", "source.bin"}, sendDir, client), 0)
        << ReadFile(sendDir + "/lrzsz.log");
    ASSERT_EQ(client.Command("#status -o ping", 10000), "OK>");
    EXPECT_TRUE(ReadFile(sim.storeDir() + "/udp.bin") == content);

    const std::string receiveDir = RunDir("udp_rb");
    ASSERT_EQ(client.Command("#fs -o receive -f \\udp.bin -p ymodem"), "OK>");
    client.SendDatagram(std::string("\x00\x01", 2));
    EXPECT_EQ(RunThroughUdpRelay({kRb, "-q"}, receiveDir, client), 0)
        << ReadFile(receiveDir + "/lrzsz.log");
    ASSERT_EQ(client.Command("#status -o ping", 10000), "OK>");
    EXPECT_TRUE(ReadFile(receiveDir + "/udp.bin") == content);
}

}  // namespace
}  // namespace kv::test
