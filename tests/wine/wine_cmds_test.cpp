// kv_cmds.exe (the Windows build) under Wine against the Linux device
// simulator: COM and USB through a Wine serial port that opens the
// simulator's pseudo-terminal, the LAN on loopback. Failures print the same
// texts and exit with the same status as the Linux kv_cmds.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "devsim_process.h"
#include "run_process.h"
#include "test_files.h"
#include "wine_run.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::DevsimProcess;
using test::LinuxLineEnds;
using test::ProcessResult;
using test::RandomText;
using test::ReadFile;
using test::RunWine;
using test::WinePath;
using test::Workspace;
using test::WriteFile;

enum class Port { Com, Usb, Lan };

const char* PortName(Port p) {
    return p == Port::Com ? "Com" : p == Port::Usb ? "Usb" : "Lan";
}

const std::string kCmdsExe = test::WindowsBuildFile("cli/kv_cmds.exe");

// One simulator, reached by kv_cmds.exe through Wine and by the Linux
// kv_cmds directly.
class Device {
  public:
    explicit Device(Port port, std::vector<std::string> extra = {})
        : port_(port), sim_(Args(port, std::move(extra)), /*withWireLog=*/true) {
        if (port != Port::Lan) com_ = std::make_unique<test::WineComPort>(sim_.ptyPath());
    }

    // kv_cmds.exe with the port options and `args`.
    ProcessResult Run(const std::vector<std::string>& args) const {
        ProcessResult r =
            RunWine(kCmdsExe, With(port_ == Port::Lan ? sim_.lanAddress() : com_->name(), args));
        r.out = LinuxLineEnds(r.out);
        return r;
    }
    // The Linux kv_cmds with the same options.
    ProcessResult RunLinux(const std::vector<std::string>& args) const {
        return test::RunProcess(
            KV_CMDS_PATH, With(port_ == Port::Lan ? sim_.lanAddress() : sim_.ptyPath(), args));
    }
    // kv_cmds.exe started without waiting for it.
    test::StartedProcess Start(const std::vector<std::string>& args) const {
        return test::StartWine(kCmdsExe,
                               With(port_ == Port::Lan ? sim_.lanAddress() : com_->name(), args));
    }
    ProcessResult Send(const fs::path& local, const std::string& dest) const {
        return Run({"-sendfile", WinePath(local.string()), "-dest", dest});
    }
    ProcessResult Get(const std::string& devicePath, const fs::path& dest) const {
        return Run({"-getfile", devicePath, "-dest", WinePath(dest.string())});
    }
    const std::string& lanAddress() const { return sim_.lanAddress(); }
    fs::path Stored(const std::string& relative) const {
        return fs::path(sim_.storeDir()) / relative;
    }
    std::string Commands() const {
        return DevsimProcess::HostBytes(sim_.wireLogPath(), port_ == Port::Lan ? "tcp" : "serial");
    }

  private:
    static std::vector<std::string> Args(Port port, std::vector<std::string> extra) {
        std::vector<std::string> args = port == Port::Lan
                                            ? std::vector<std::string>{"--lan", "127.0.0.1:0"}
                                            : std::vector<std::string>{"--serial"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    std::vector<std::string> With(const std::string& where,
                                  const std::vector<std::string>& args) const {
        std::vector<std::string> all;
        switch (port_) {
            case Port::Com:
                all = {"-port", "COM", "-com_port", where, "-com_baudrate", "115200"};
                break;
            case Port::Usb:
                all = {"-port", "USB", "-com_port", where};
                break;
            case Port::Lan:
                all = {"-port", "LAN", "-com_port", where};
                break;
        }
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    Port port_;
    DevsimProcess sim_;
    std::unique_ptr<test::WineComPort> com_;
};

// A loopback port with nothing listening on it.
std::string ClosedLanAddress() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

size_t EntriesIn(const fs::path& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.exists() ? 1 : 0;
    return n;
}

class WineCmds : public ::testing::TestWithParam<Port> {};

INSTANTIATE_TEST_SUITE_P(AllPorts, WineCmds, ::testing::Values(Port::Com, Port::Usb, Port::Lan),
                         [](const auto& info) { return PortName(info.param); });

TEST_P(WineCmds, PingSendAndFetchBack) {
    Device device(GetParam());
    ProcessResult r = device.Run({"-command", "#status -o ping"});
    EXPECT_EQ(r.out, "OK>\n");
    EXPECT_EQ(r.exitStatus, 0) << r.err;

    Workspace ws("kv-wine");
    unsigned seed = 3;
    for (size_t size : {size_t{0}, size_t{1025}, size_t{70001}}) {
        const std::string name = "w" + std::to_string(size) + ".bin";
        const std::string bytes = RandomText(size, seed++);
        WriteFile(ws.Path(name), bytes);
        r = device.Send(ws.Path(name), "\\images");
        ASSERT_EQ(r.exitStatus, 0) << size << ": " << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFile(device.Stored("images/" + name)), bytes) << size;

        r = device.Get("\\images\\" + name, ws.Out());
        ASSERT_EQ(r.exitStatus, 0) << size << ": " << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFile(ws.Out() / name), bytes) << size;
    }
    EXPECT_EQ(EntriesIn(ws.Out()), 3u);  // the fetched files and nothing else
}

// A limit of 4294967295 (-1) waits for the final frame however many
// intermediate frames come first; a limit that passes while intermediate
// frames still come ends the run as on Linux. Each frame comes well inside
// the limit, so only the overall deadline can end the run.
TEST_P(WineCmds, TimeLimitsOfTheCommandRun) {
    Device device(GetParam());
    const std::string frames = "#test -o frames -n 3 -i 500";
    for (const char* unlimited : {"4294967295", "-1"}) {
        const ProcessResult r = device.Run({"-command", frames, "-timeout", unlimited});
        EXPECT_EQ(r.out, "OK>\n") << unlimited;
        EXPECT_EQ(r.exitStatus, 0) << unlimited;
    }
    const ProcessResult r = device.Run({"-command", frames, "-timeout", "800"});
    EXPECT_EQ(r.out, "Error. Timeout while executing the command.\n");
    EXPECT_EQ(r.exitStatus, 2);
    const ProcessResult linux = device.RunLinux({"-command", frames, "-timeout", "800"});
    EXPECT_EQ(r.out, linux.out);
    EXPECT_EQ(r.exitStatus, linux.exitStatus);
}

// Failures print what the Linux kv_cmds prints, with the same status.
TEST(WineCmdsFailures, SameTextsAndStatusAsOnLinux) {
    const struct {
        Port port;
        std::vector<std::string> faults;
        std::vector<std::string> args;
        const char* printed;
    } cases[] = {
        {Port::Com, {"--refuse", "#status"}, {"-command", "#status -o ping"}, "Refused!\n"},
        {Port::Usb,
         {"--refuse", "#fs -o receive"},
         {"-getfile", "\\images\\x.bin", "-dest", "Z:\\tmp"},
         "Error. An error occurred during the file transmission.\n"},
        {Port::Lan,
         {"--refuse", "#fs -o receive"},
         {"-getfile", "\\images\\x.bin", "-dest", "Z:\\tmp"},
         "Error. An error occurred during the file reading.\n"},
        {Port::Com,
         {},
         {"-command", "#status -o ping", "-com_baudrate", "1234"},
         "Error. Invalid baudrate.\n"},
    };
    for (const auto& k : cases) {
        Device device(k.port, k.faults);
        const ProcessResult r = device.Run(k.args);
        EXPECT_EQ(r.out, k.printed) << PortName(k.port);
        EXPECT_EQ(r.exitStatus, 2) << PortName(k.port);
        std::vector<std::string> linuxArgs = k.args;
        for (std::string& a : linuxArgs) {
            if (a == "Z:\\tmp") a = "/tmp";
        }
        const ProcessResult linux = device.RunLinux(linuxArgs);
        EXPECT_EQ(r.out, linux.out) << PortName(k.port);
        EXPECT_EQ(r.exitStatus, linux.exitStatus) << PortName(k.port);
    }
}

const char kCannotOpen[] =
    "Error. Cannot open communication port. Please verify that there are no other programs that "
    "may be currently using your PC COM port.\n";

// Ports that cannot be opened: a COM or USB name no serial port answers to,
// a LAN address where nothing listens.
TEST(WineCmdsFailures, PortsThatCannotBeOpened) {
    const std::string com = test::UnmappedComPort();
    const std::string lan = ClosedLanAddress();
    const struct {
        std::vector<std::string> port;
        const char* printed;
    } cases[] = {
        {{"-port", "COM", "-com_port", com, "-com_baudrate", "115200"}, kCannotOpen},
        {{"-port", "USB", "-com_port", com}, kCannotOpen},
        {{"-port", "LAN", "-com_port", lan},
         "Error. Cannot reach the communication port. Please check the Tarvex!'s address.\n"},
    };
    for (const auto& k : cases) {
        std::vector<std::string> args = k.port;
        args.insert(args.end(), {"-command", "#status -o ping"});
        const ProcessResult r = RunWine(kCmdsExe, args);
        EXPECT_EQ(LinuxLineEnds(r.out), k.printed) << k.port[1];
        EXPECT_EQ(r.exitStatus, 2) << k.port[1];
    }
}

// A receive that fails part-way leaves the local file that was there
// before, and no temporary file beside it.
TEST(WineCmdsFailures, AFailedReceiveLeavesTheEarlierFileAlone) {
    Workspace ws("kv-wine");
    const std::string earlier = "the earlier local file";
    const std::string identity = "\"voduro01\",\"(c) Vornakite\",\"12.00\"";  // direct01 on LAN
    const struct {
        Port port;
        std::vector<std::string> faults;
    } cases[] = {
        {Port::Com, {"--cancel-block", "2"}},
        {Port::Usb, {"--wrong-crc32"}},
        {Port::Lan, {"--close-mid-transfer"}},
        {Port::Lan, {"--identity", identity, "--close-mid-transfer"}},
    };
    for (const auto& k : cases) {
        Device device(k.port, k.faults);
        WriteFile(device.Stored("images/big.bin"), RandomText(200000, 11));
        WriteFile(ws.Out() / "big.bin", earlier);
        const ProcessResult r = device.Get("\\images\\big.bin", ws.Out());
        EXPECT_EQ(r.exitStatus, 2) << PortName(k.port) << " " << k.faults.back();
        EXPECT_EQ(ReadFile(ws.Out() / "big.bin"), earlier)
            << PortName(k.port) << " " << k.faults.back();
        EXPECT_EQ(EntriesIn(ws.Out()), 1u) << PortName(k.port) << " " << k.faults.back();
    }
}

// Ctrl-C in the middle of a receive (Wine hands SIGINT to the program's
// console control handler): the run ends at its next wait with 2 and an
// error text, the earlier local file stays as it was and no temporary file
// is left. Over the pty the simulator keeps to the line rate, so the
// transfer is still running; on the LAN one lost datagram keeps the host
// waiting in the middle of it.
TEST(WineCmdsFailures, CtrlCEndsAReceiveCleanly) {
    Workspace ws("kv-wine");
    const std::string earlier = "the earlier local file";
    const struct {
        Port port;
        std::vector<std::string> faults;
    } cases[] = {
        {Port::Com, {"--line-rate", "115200"}},
        {Port::Lan, {"--drop-datagram", "40"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(PortName(k.port));
        Device device(k.port, k.faults);
        WriteFile(device.Stored("images/big.bin"), RandomText(200 * 1024, 12));
        WriteFile(ws.Out() / "big.bin", earlier);
        const test::StartedProcess run = device.Start(
            {"-getfile", "\\images\\big.bin", "-dest", WinePath(ws.Out().string())});
        // Part of the file has arrived in the temporary file.
        bool moving = false;
        for (int i = 0; i < 6000 && !moving; ++i) {
            usleep(10000);
            for (const auto& e : fs::directory_iterator(ws.Out())) {
                std::error_code error;
                if (e.path().filename() != "big.bin" && fs::file_size(e.path(), error) > 16 * 1024)
                    moving = true;
            }
        }
        EXPECT_TRUE(moving);
        kill(run.pid, SIGINT);
        const ProcessResult r = test::FinishProcess(run, 60000);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_EQ(LinuxLineEnds(r.out).rfind("Error. ", 0), 0u) << r.out;
        std::cout << "[ interrupted ] " << LinuxLineEnds(r.out);
        EXPECT_EQ(ReadFile(ws.Out() / "big.bin"), earlier);
        EXPECT_EQ(EntriesIn(ws.Out()), 1u);  // no temporary file left
    }
}

// Files that start like a package: the device's digest is asked for
// before each send. A file too short to hold a digest (bytes 16 to 31) is
// never taken for the one the device holds, so its second send goes out
// again; a whole package the device holds is skipped. The device commands
// are those the Linux kv_cmds sends.
TEST(WineCmdsLan, ShortPackageFilesAreNeverTakenForTheDevicesCopy) {
    Workspace ws("kv-wine");
    for (size_t size : {size_t{3}, size_t{20}, size_t{31}, size_t{40}}) {
        const std::string name = "q" + std::to_string(size) + ".bin";
        std::string bytes = ".QZ*" + RandomText(size, static_cast<unsigned>(size));
        bytes.resize(size);
        WriteFile(ws.Path(name), bytes);
        Device device(Port::Lan);
        Device linuxDevice(Port::Lan);
        for (int round = 0; round < 2; ++round) {
            const ProcessResult r = device.Send(ws.Path(name), "\\p");
            const ProcessResult linux =
                linuxDevice.RunLinux({"-sendfile", ws.Path(name).string(), "-dest", "\\p"});
            EXPECT_EQ(r.out, "") << size;
            EXPECT_EQ(r.exitStatus, 0) << size;
            EXPECT_EQ(linux.exitStatus, 0) << size;
        }
        EXPECT_TRUE(ReadFile(device.Stored("p/" + name)) == bytes) << size;
        const std::string commands = device.Commands();
        EXPECT_EQ(commands, linuxDevice.Commands()) << size;
        size_t sends = 0;
        for (size_t p = commands.find("#fs -o send"); p != std::string::npos;
             p = commands.find("#fs -o send", p + 1))
            ++sends;
        EXPECT_EQ(sends, size < 32 ? 2u : 1u) << size;
    }
}

// Intermediate frames and the final frame in one TCP segment: the bytes
// after the first frame's end are kept for the next frame read.
TEST(WineCmdsLan, FramesInOneSegmentAreAllRead) {
    Device device(Port::Lan, {"--coalesce-frames"});
    const ProcessResult r =
        device.Run({"-command", "#test -o frames -n 2 -i 10", "-timeout", "-1"});
    EXPECT_EQ(r.out, "OK>\n");
    EXPECT_EQ(r.exitStatus, 0);
}

// Datagrams from any other address than the device's are not part of a
// transfer: a stranger that floods the host's UDP port during a LAN
// receive changes nothing in the file.
TEST(WineCmdsLan, DatagramsFromOtherAddressesAreIgnored) {
    Device device(Port::Lan);
    const std::string bytes = RandomText(300000, 21);
    WriteFile(device.Stored("images/big.bin"), bytes);
    Workspace ws("kv-wine");
    const test::StartedProcess run =
        test::StartWine(kCmdsExe, {"-port", "LAN", "-com_port", device.lanAddress(), "-getfile",
                                   "\\images\\big.bin", "-dest", WinePath(ws.Out().string())});
    // The stranger is on the same machine but another address: the host
    // takes the device's datagrams by address, from any port.
    const int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
    ASSERT_EQ(bind(stranger, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    std::string junk = RandomText(600, 5);
    junk[0] = 0x02;  // a block start, so that a leak would be read as a block
    size_t sent = 0;
    // At most 60 s of flooding: a host that takes the junk must not keep
    // the test from ending.
    for (int round = 0; round < 30000; ++round) {
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(run.pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            ended.si_pid != 0)
            break;  // ended (it is waited for below)
        for (int port : test::UdpPortsOf(run.pid)) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(static_cast<uint16_t>(port));
            if (sendto(stranger, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to) > 0)
                ++sent;
        }
        usleep(2000);
    }
    close(stranger);
    const ProcessResult r = test::FinishProcess(run);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_GT(sent, 0u);  // the host's UDP port was found and fed
    EXPECT_TRUE(ReadFile(ws.Out() / "big.bin") == bytes);
}

// A host that waits for datagrams that do not come blocks in the wait: a
// LAN receive from a device that falls silent takes its time limits and
// almost no processor time.
TEST(WineCmdsLan, WaitingForDatagramsUsesNoProcessor) {
    Device device(Port::Lan, {"--silent-mid-transfer"});
    WriteFile(device.Stored("images/big.bin"), RandomText(100000, 22));
    Workspace ws("kv-wine");
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = device.Get("\\images\\big.bin", ws.Out());
    const double wallS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &after);
    EXPECT_EQ(r.out, "Error. An error occurred during the file reception.\n");
    EXPECT_EQ(r.exitStatus, 2);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const double cpuS = seconds(after.ru_utime) - seconds(before.ru_utime) +
                        seconds(after.ru_stime) - seconds(before.ru_stime);
    // Several seconds of waiting; a polling loop would spend them on the
    // processor.
    EXPECT_GT(wallS, 5.0);
    EXPECT_LT(cpuS, wallS / 5) << cpuS << " s of processor time in " << wallS << " s";
}

// Wine reports Windows 7 (build 7601), so the LAN open skips the
// acknowledgement-frequency request. With a build number of 10000 or more
// the request is made, and Wine refuses it, which fails the open.
// Changes the prefix's registry: runs alone (see CMakeLists.txt).
TEST(WineRegistryRule, AcknowledgementRequestFollowsTheBuildNumber) {
    Device device(Port::Lan);
    {
        test::WineBuildNumber build("7601");
        const ProcessResult r = device.Run({"-command", "#status -o ping"});
        EXPECT_EQ(r.out, "OK>\n");
        EXPECT_EQ(r.exitStatus, 0);
    }
    {
        test::WineBuildNumber build("19045");
        ASSERT_EQ(test::WineBuildNumber::Current(), "19045");
        const ProcessResult r = device.Run({"-command", "#status -o ping"});
        EXPECT_EQ(
            r.out,
            "Error. Cannot reach the communication port. Please check the Tarvex!'s address.\n");
        EXPECT_EQ(r.exitStatus, 2);
    }
}

}  // namespace
}  // namespace kv
