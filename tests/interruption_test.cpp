// kv_cmds stopped by Ctrl-C, SIGTERM or SIGHUP in the middle of a transfer:
// the run ends at its next wait, cancels the transfer, leaves no temporary
// file and the earlier local file as it was, releases the port and exits
// with 2; the next run works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "devsim_process.h"
#include "run_process.h"
#include "test_files.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DevsimProcess;
using test::ProcessResult;
using test::RandomText;
using test::ReadFile;
using test::WriteFile;

constexpr size_t kBigSize = 200 * 1024;

struct Route {
    bool lan;
    bool receive;
    const char* name;
};

// Over the pty the simulator keeps to the line rate, so a transfer is still
// running when the signal comes. On the LAN, where a transfer is too quick
// to catch, one lost datagram keeps the host waiting in the middle of it.
std::vector<std::string> SimulatorArgs(const Route& s) {
    if (!s.lan) return {"--serial", "--line-rate", "115200"};
    if (s.receive) return {"--lan", "127.0.0.1:0", "--drop-datagram", "40"};
    return {"--lan", "127.0.0.1:0", "--drop-host-datagram", "40"};
}

std::vector<std::string> PortArgs(const DevsimProcess& sim) {
    if (sim.isLan()) return {"-port", "LAN", "-com_port", sim.lanAddress()};
    return {"-port", "COM", "-com_port", sim.ptyPath(), "-com_baudrate", "115200"};
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool WaitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 6000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Names in `dir` other than `keep`.
std::vector<std::string> Others(const fs::path& dir, const std::string& keep) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    }
    return names;
}

uintmax_t SizeOf(const fs::path& path) {
    std::error_code ec;
    const uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// Holds the simulator's port open, as a host does, until the simulator has
// read all that is queued toward it (its wire log stops growing for a
// second), then drops its answers.
void DrainDeviceInput(const DevsimProcess& sim) {
    const int fd = open(sim.ptyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uintmax_t seen = SizeOf(sim.wireLogPath());
    int quietTicks = 0;
    for (int i = 0; i < 3000 && quietTicks < 100; ++i) {
        std::this_thread::sleep_for(10ms);
        const uintmax_t now = SizeOf(sim.wireLogPath());
        quietTicks = now == seen ? quietTicks + 1 : 0;
        seen = now;
    }
    tcflush(fd, TCIOFLUSH);
    close(fd);
}

class Interruption : public ::testing::TestWithParam<Route> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kv-interrupt-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ / "out");
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

INSTANTIATE_TEST_SUITE_P(PortsAndDirections, Interruption,
                         ::testing::Values(Route{false, true, "ComReceive"},
                                           Route{false, false, "ComSend"},
                                           Route{true, true, "LanReceive"},
                                           Route{true, false, "LanSend"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Interruption, EachStopSignalCancelsCleanlyAndTheNextRunWorks) {
    const Route& setup = GetParam();
    const fs::path out = root_ / "out";
    const std::string earlier = "the earlier local file";
    WriteFile(root_ / "big.bin", RandomText(kBigSize, 3));
    WriteFile(root_ / "small.bin", RandomText(3000, 4));
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        DevsimProcess sim(SimulatorArgs(setup), /*withWireLog=*/true);
        const fs::path store = sim.storeDir();
        fs::create_directories(store / "images");
        fs::copy_file(root_ / "big.bin", store / "images/big.bin");
        fs::copy_file(root_ / "small.bin", store / "images/small.bin");
        WriteFile(out / "big.bin", earlier);

        const std::vector<std::string> run =
            setup.receive ? std::vector<std::string>{"-getfile", "\\images\\big.bin",
                                                     "-dest",    out.string(),
                                                     "-force",   "true"}
                          : std::vector<std::string>{"-sendfile", (root_ / "big.bin").string(),
                                                     "-dest",     "\\sent",
                                                     "-force",    "true"};
        const test::StartedProcess started =
            test::StartProcess(KV_CMDS_PATH, Joined(PortArgs(sim), run));
        // Mid-transfer: part of the file has moved.
        const bool moving = WaitUntil([&] {
            if (!setup.receive) return SizeOf(sim.wireLogPath()) > 16 * 1024;
            for (const std::string& name : Others(out, "big.bin")) {
                if (SizeOf(out / name) > 16 * 1024) return true;
            }
            return false;
        });
        EXPECT_TRUE(moving);
        kill(started.pid, sig);
        const ProcessResult r = test::FinishProcess(started, 60000);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_EQ(r.out.rfind("Error. ", 0), 0u) << r.out;
        std::cout << "[ interrupted ] " << r.out;
        EXPECT_EQ(ReadFile(out / "big.bin"), earlier);
        EXPECT_TRUE(Others(out, "big.bin").empty());  // no temporary file left
        if (!sim.isLan()) {
            // The port's exclusive mode was given up on the way out.
            const int fd = open(sim.ptyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            int exclusive = -1;
            EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
            EXPECT_EQ(exclusive, 0);
            close(fd);
        }

        // The next run over the same device works, once the device has
        // taken in what was already on the line and seen the transfer end.
        // Over the pty the rest of the block under way is still in the
        // line's queue when the host stops, and the simulator reads the
        // line only while a host has the port open: it takes those bytes
        // as command text and answers them with '!'. A command run that
        // gives up before the device has read its line leaves that line
        // queued too, to be answered during a later run; so the port is
        // held open until the device has read everything and its answers
        // are dropped, before and after the pings that show it listens.
        if (!setup.receive && !setup.lan) {
            DrainDeviceInput(sim);
            int tries = 0;
            while (test::RunProcess(KV_CMDS_PATH,
                                    Joined(PortArgs(sim), {"-command", "#status -o ping"}))
                           .exitStatus != 0 &&
                   ++tries < 50) {
                DrainDeviceInput(sim);
            }
            EXPECT_LT(tries, 50);
            DrainDeviceInput(sim);
        }
        const std::vector<std::string> next =
            setup.receive
                ? std::vector<std::string>{"-getfile", "\\images\\small.bin", "-dest", out.string()}
                : std::vector<std::string>{"-sendfile", (root_ / "small.bin").string(), "-dest",
                                           "\\sent"};
        const ProcessResult again =
            test::RunProcess(KV_CMDS_PATH, Joined(PortArgs(sim), next), 120000);
        EXPECT_EQ(again.exitStatus, 0) << again.out;
        const fs::path arrived = setup.receive ? out / "small.bin" : store / "sent/small.bin";
        EXPECT_TRUE(ReadFile(arrived) == ReadFile(root_ / "small.bin"));
        fs::remove(out / "small.bin");
    }
}

}  // namespace
}  // namespace kv
