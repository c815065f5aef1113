// kv_gang end to end against many simulators at once: good devices beside
// faulty ones, the JSON lines and exit status, per-device folders for
// fetches, -jobs 1, a stop request, and the live lines on a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devsim_process.h"
#include "run_process.h"
#include "test_files.h"
#include "text_join.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::DevsimProcess;
using test::ProcessResult;
using test::RunProcess;

constexpr int kRunLimitMs = 180000;

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/kv-gang-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// One field of a JSON line as written: a string without its quotes, or the
// bare token of a number or boolean.
std::string Field(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "<none>";
    size_t pos = at + key.size();
    if (line[pos] == '"') {
        std::string value;
        for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
            if (line[pos] == '\\') ++pos;
            value += line[pos];
        }
        return value;
    }
    const size_t end = line.find_first_of(",}", pos);
    return line.substr(pos, end - pos);
}

// The JSON lines of a run, by device label.
std::map<std::string, std::string> LinesByDevice(const std::string& out) {
    std::map<std::string, std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end - start);
        if (!line.empty()) lines[Field(line, "device")] = line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

struct Sim {
    std::string label;
    std::unique_ptr<DevsimProcess> process;
};

Sim StartSim(bool lan, std::vector<std::string> faults = {}) {
    std::vector<std::string> args = lan ? std::vector<std::string>{"--lan", "127.0.0.1:0"}
                                        : std::vector<std::string>{"--serial"};
    args.insert(args.end(), faults.begin(), faults.end());
    Sim s;
    s.process = std::make_unique<DevsimProcess>(args);
    s.label = lan ? "LAN " + s.process->lanAddress() : "COM " + s.process->ptyPath() + ",115200";
    return s;
}

std::vector<std::string> DeviceArgs(const std::vector<Sim>& sims) {
    std::vector<std::string> args;
    for (const Sim& s : sims) args.insert(args.end(), {"-device", s.label});
    return args;
}

const char kTransmissionError[] = "Error. An error occurred during the file transmission.";

// Sixteen simulators at once, four of them faulty, and an address where no
// device listens: every good device gets the same file, every bad one
// reports its own error, and the JSON lines and exit status agree.
TEST(GangRun, SixteenDevicesGoodAndFaulty) {
    TempDir dir;
    const std::string data = test::RandomText(150000, 16);
    test::WriteFile(dir.path() / "image.bin", data);

    std::vector<Sim> good, bad;
    for (int i = 0; i < 8; ++i) good.push_back(StartSim(true));
    good.push_back(StartSim(true, {"--drop-datagram", "3"}));
    good.push_back(StartSim(true, {"--drop-host-datagram", "5"}));
    for (int i = 0; i < 2; ++i) good.push_back(StartSim(false));
    bad.push_back(StartSim(true, {"--refuse", "#fs -o send"}));
    bad.push_back(StartSim(true, {"--silent-on", "#fs -o send"}));
    bad.push_back(StartSim(true, {"--close-mid-transfer"}));
    bad.push_back(StartSim(false, {"--refuse", "#fs -o send"}));
    std::vector<std::string> args = DeviceArgs(good);
    const std::vector<std::string> badArgs = DeviceArgs(bad);
    args.insert(args.end(), badArgs.begin(), badArgs.end());
    // A bad baud rate fails before the port is touched.
    args.insert(args.end(), {"-device", "COM /dev/kv-no-port,1234"});
    args.insert(args.end(), {"-sendfile", (dir.path() / "image.bin").string(), "-dest", "\\images",
                             "-json", "TRUE"});

    const ProcessResult r = RunProcess(KV_GANG_PATH, args, kRunLimitMs);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 2);
    const auto lines = LinesByDevice(r.out);
    ASSERT_EQ(lines.size(), 17u) << r.out;
    for (const Sim& s : good) {
        SCOPED_TRACE(s.label);
        const std::string& line = lines.at(s.label);
        EXPECT_EQ(Field(line, "ok"), "true") << line;
        EXPECT_EQ(Field(line, "code"), "0");
        EXPECT_EQ(Field(line, "message"), "");
        EXPECT_EQ(Field(line, "bytes"), std::to_string(data.size()));
        EXPECT_EQ(test::ReadFile(fs::path(s.process->storeDir()) / "images" / "image.bin"), data);
    }
    for (const Sim& s : bad) {
        SCOPED_TRACE(s.label);
        const std::string& line = lines.at(s.label);
        EXPECT_EQ(Field(line, "ok"), "false") << line;
        EXPECT_EQ(Field(line, "code"), "18");
        EXPECT_EQ(Field(line, "message"), kTransmissionError);
        EXPECT_FALSE(fs::exists(fs::path(s.process->storeDir()) / "images" / "image.bin"));
    }
    const std::string& baud = lines.at("COM /dev/kv-no-port,1234");
    EXPECT_EQ(Field(baud, "code"), "7");
    EXPECT_EQ(Field(baud, "message"), "Error. Invalid baudrate.");
}

// -jobs 1 serves the devices one after the other, in the order given; the
// table names each device with kv_cmds's own text.
TEST(GangRun, OneJobRunsDevicesInTurn) {
    std::vector<Sim> sims;
    for (int i = 0; i < 3; ++i) sims.push_back(StartSim(i != 1));
    std::vector<std::string> args = DeviceArgs(sims);
    args.insert(args.end(),
                {"-jobs", "1", "-json", "true", "-command", "#test -o frames -n 2 -i 20"});
    const ProcessResult r = RunProcess(KV_GANG_PATH, args, kRunLimitMs);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    const auto lines = LinesByDevice(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    long previousEnd = -1;
    for (const Sim& s : sims) {
        const std::string& line = lines.at(s.label);
        EXPECT_EQ(Field(line, "message"), "OK>");
        const long start = std::stol(Field(line, "start_ms"));
        const long end = std::stol(Field(line, "end_ms"));
        EXPECT_GE(start, previousEnd) << "a device started before the one before it ended";
        EXPECT_GE(end, start);
        previousEnd = end;
    }

    // The same run as a table, with one device refusing the command.
    sims.push_back(StartSim(true, {"--refuse", "#test"}));
    args = DeviceArgs(sims);
    args.insert(args.end(), {"-jobs", "1", "-command", "#test -o frames -n 0 -i 0"});
    const ProcessResult table = RunProcess(KV_GANG_PATH, args, kRunLimitMs);
    EXPECT_EQ(table.exitStatus, 2);
    EXPECT_NE(table.out.find("3 of 4 devices succeeded\n"), std::string::npos) << table.out;
    for (const Sim& s : sims) EXPECT_NE(table.out.find(s.label), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Refused!"), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find("\x1b["), std::string::npos) << "no live lines without a terminal";
}

// A fetch from several devices puts each device's file in a folder named
// after the device; a device without the file fails alone.
TEST(GangRun, FetchIntoOneFolderPerDevice) {
    TempDir dir;
    std::vector<Sim> sims;
    sims.push_back(StartSim(true));
    sims.push_back(StartSim(false));
    sims.push_back(StartSim(true));
    for (size_t i = 0; i < 2; ++i) {
        test::WriteFile(fs::path(sims[i].process->storeDir()) / "images" / "log.bin",
                        test::RandomText(5000 + i, static_cast<unsigned>(i)));
    }
    std::vector<std::string> args = DeviceArgs(sims);
    // "\\" separates local path components too, as in kv_cmds.
    args.insert(args.end(), {"-getfile", "\\images\\log.bin", "-dest",
                             dir.path().string() + "\\fetched", "-json", "TRUE"});
    const ProcessResult r = RunProcess(KV_GANG_PATH, args, kRunLimitMs);
    EXPECT_EQ(r.exitStatus, 2);
    const auto lines = LinesByDevice(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const fs::path lan0 =
        dir.path() / "fetched" /
        test::Join({"LAN_127.0.0.1_", std::to_string(sims[0].process->lanPort())});
    EXPECT_EQ(test::ReadFile(lan0 / "log.bin"), test::RandomText(5000, 0));
    EXPECT_EQ(Field(lines.at(sims[0].label), "path"), (lan0 / "log.bin").string());
    std::string comFolder = sims[1].process->ptyPath().substr(1);
    std::replace(comFolder.begin(), comFolder.end(), '/', '_');
    EXPECT_EQ(test::ReadFile(dir.path() / "fetched" / ("COM_" + comFolder) / "log.bin"),
              test::RandomText(5001, 1));
    const std::string& missing = lines.at(sims[2].label);
    EXPECT_EQ(Field(missing, "ok"), "false");
    EXPECT_EQ(Field(missing, "code"), "23");
    // Nothing but the two fetched files, no temporary file anywhere.
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / "fetched"))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);
}

// Ctrl-C (SIGINT) in the middle of a run: the transfer that is running
// cancels, the device that does not answer gives up, no further device
// starts, no temporary or partial file stays, and the run fails.
TEST(GangRun, InterruptStopsTheRunningDevicesAndStartsNoOther) {
    TempDir dir;
    std::vector<Sim> sims;
    // 64 KiB at 115200 baud takes about 6 s: long enough to be stopped.
    sims.push_back(StartSim(false, {"--line-rate", "115200"}));
    sims.push_back(StartSim(true, {"--silent-on", "#fs -o receive"}));
    sims.push_back(StartSim(true));
    sims.push_back(StartSim(true));
    for (const Sim& s : sims)
        test::WriteFile(fs::path(s.process->storeDir()) / "a.bin", test::RandomText(65536, 7));
    std::vector<std::string> args = DeviceArgs(sims);
    args.insert(args.end(), {"-jobs", "2", "-getfile", "\\a.bin", "-dest",
                             (dir.path() / "out").string(), "-json", "TRUE"});

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv{const_cast<char*>(KV_GANG_PATH)};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(KV_GANG_PATH, argv.data());
        _exit(127);
    }
    close(out[1]);
    // The pty device's transfer is under way once its temporary file holds
    // data.
    std::string comFolder = sims[0].process->ptyPath().substr(1);
    std::replace(comFolder.begin(), comFolder.end(), '/', '_');
    const fs::path receiving = dir.path() / "out" / ("COM_" + comFolder);
    auto receivedSome = [&] {
        std::error_code error;
        for (const auto& e : fs::directory_iterator(receiving, error)) {
            if (e.is_regular_file(error) && e.file_size(error) > 0) return true;
        }
        return false;
    };
    for (int i = 0; i < 6000 && !receivedSome(); ++i) usleep(5000);
    ASSERT_TRUE(receivedSome());
    kill(pid, SIGINT);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal instead of in order";
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const auto lines = LinesByDevice(text);
    ASSERT_EQ(lines.size(), 4u) << text;
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Field(lines.at(sims[i].label), "started"), "true") << text;
        EXPECT_EQ(Field(lines.at(sims[i].label), "ok"), "false") << text;
        EXPECT_EQ(Field(lines.at(sims[i].label), "code"), "22") << text;
    }
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(Field(lines.at(sims[i].label), "started"), "false") << text;
        EXPECT_EQ(Field(lines.at(sims[i].label), "ok"), "false");
    }
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / "out"))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u) << "a temporary or partial file was left";
}

// Eight LAN devices need sixteen sockets at once: more than a soft limit of
// twelve descriptors allows, which kv_gang raises to the hard limit.
TEST(GangRun, RaisesTheOpenFileLimitForManyDevices) {
    std::vector<Sim> sims;
    for (int i = 0; i < 8; ++i) sims.push_back(StartSim(true));
    std::vector<std::string> args = DeviceArgs(sims);
    args.insert(args.end(), {"-json", "TRUE", "-command", "#test -o frames -n 1 -i 300"});
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 12;
        setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<char*> argv{const_cast<char*>(KV_GANG_PATH)};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(KV_GANG_PATH, argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    const auto lines = LinesByDevice(text);
    ASSERT_EQ(lines.size(), 8u) << text;
    for (const Sim& s : sims) EXPECT_EQ(Field(lines.at(s.label), "ok"), "true") << text;
}

// On a terminal each device has a line that is redrawn in place, and the
// summary follows.
TEST(GangRun, LiveLinesOnATerminal) {
    std::vector<Sim> sims;
    sims.push_back(StartSim(true));
    sims.push_back(StartSim(false));
    std::vector<std::string> args = DeviceArgs(sims);
    args.insert(args.end(), {"-command", "#test -o frames -n 3 -i 100"});
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(KV_GANG_PATH)};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(KV_GANG_PATH, argv.data());
        _exit(127);
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    for (const Sim& s : sims) {
        EXPECT_NE(text.find("\x1b[2K" + s.label), std::string::npos) << text;
    }
    EXPECT_NE(text.find("\x1b[2A"), std::string::npos) << "lines are redrawn in place";
    EXPECT_NE(text.find("2 of 2 devices succeeded"), std::string::npos) << text;
}

}  // namespace
}  // namespace kv
