// The options added to kv_cmds, end to end against the simulator on a
// pseudo-terminal: old outputs unchanged without them (and with them set to
// FALSE), -verbose, -progress through a pipe and in a real terminal (tmux),
// -verify, -version, -list_ports, and the library's trace file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "devsim_process.h"
#include "run_process.h"
#include "test_files.h"
#include "text_join.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory under /tmp for one test and removes it, with everything in it, when it
// goes out of scope.
class Scratch {
  public:
    Scratch() {
        char pattern[] = "/tmp/kv-extras-XXXXXX";
        // mkdtemp rewrites the six X characters in place, so the pattern must be a writable array
        // and not a string literal.
        root_ = mkdtemp(pattern);
    }
    ~Scratch() { fs::remove_all(root_); }
    fs::path operator/(const std::string& name) const { return root_ / name; }

  private:
    fs::path root_;
};

// Points kv_cmds at the simulator's pseudo-terminal at 115200 baud and appends the test's own
// options after the port options.
std::vector<std::string> Com(const DevsimProcess& sim, std::vector<std::string> more) {
    std::vector<std::string> args = {"-port",       "COM",           "-com_port",
                                     sim.ptyPath(), "-com_baudrate", "115200"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Allows two minutes per run, which leaves room for the 200000-byte transfers below.
ProcessResult KvCmds(const std::vector<std::string>& args) {
    return RunProcess(KV_CMDS_PATH, args, 120000);
}

// Writes each byte as two lowercase hex digits, high nibble first, so "OK>\n" gives 4f4b3e0a.
// Reading the bytes as unsigned keeps the values above 0x7f from indexing outside the digit table.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex.push_back(kDigits[c >> 4]);
        hex.push_back(kDigits[c & 0x0F]);
    }
    return hex;
}

// Without the new options every run prints what it printed before them,
// byte for byte, with the same status; "FALSE" for each changes nothing.
TEST(KvCmdsExtras, OldOutputsUnchanged) {
    // One simulator serves every case in turn, so the getfile case reads back the a.bin that the
    // sendfile case stored at \d just before it.
    DevsimProcess sim({"--serial"});
    Scratch dir;
    WriteFile(dir / "a.bin", RandomText(3000, 7));
    fs::create_directories(dir / "got");
    const std::string missing = (dir / "missing.bin").string();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {Com(sim, {"-command", "#status -o ping"}), 0, "OK>\n"},
        {Com(sim, {"-command", "#nothing"}), 2, "Unknown command!\n"},
        {Com(sim, {"-sendfile", (dir / "a.bin").string(), "-dest", "\\d"}), 0, ""},
        {Com(sim, {"-getfile", "\\d\\a.bin", "-dest", (dir / "got").string()}), 0, ""},
        {Com(sim, {"-sendfile", missing, "-dest", "\\d"}), 2,
         "Error. Unable to open file. Please check the file name and path.\n"},
        {{"-port", "COM", "-com_port", "/dev/kv-no-such-port", "-com_baudrate", "115200",
          "-command", "#status -o ping"},
         2,
         "Error. Cannot open communication port. Please verify that there are no other programs "
         "that may be currently using your PC COM port.\n"},
        {{"-port", "COM"}, 2, "Error. The '-com_port' parameter is missing\n"},
    };
    // Each case runs twice, once as written and once with all three new options set to FALSE. Both
    // runs must give the same status and stdout, and stderr must stay empty.
    for (const auto& c : cases) {
        for (const bool withFalse : {false, true}) {
            std::vector<std::string> args = c.args;
            if (withFalse) {
                for (const char* word : {"-progress", "-VERBOSE", "-verify"}) {
                    args.push_back(word);
                    args.push_back("FALSE");
                }
            }
            // The trace names the run by its last argument and marks the runs that had the FALSE
            // options appended.
            SCOPED_TRACE(Join({args.back(), withFalse ? " with FALSE" : ""}));
            const ProcessResult r = KvCmds(args);
            EXPECT_EQ(r.exitStatus, c.status);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
        }
    }
    // The copy matches the original only if the sendfile and getfile cases ran in that order
    // against the same simulator.
    EXPECT_EQ(ReadFile(dir / "got/a.bin"), ReadFile(dir / "a.bin"));
}

TEST(KvCmdsExtras, VerboseShowsStepsReasonsAndTheWire) {
    DevsimProcess sim({"--serial"});
    ProcessResult r = KvCmds(Com(sim, {"-command", "#status -o ping", "-verbose", "TRUE"}));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "OK>\n");
    // Verbose lines and the wire dumps all go to stderr, with each payload in hex, and stdout
    // stays exactly as it is without -verbose.
    EXPECT_EQ(r.err, Join({"kv_cmds: open COM ", sim.ptyPath(), ",115200\n", "kv_cmds: opened\n",
                           "kv_cmds: command #status -o ping\n", "kv_cmds: wire serial-out ",
                           Hex("#status -o ping\n"), "\n", "kv_cmds: wire serial-in ", Hex("OK>\n"),
                           "\n"}));

    // A send shows the device commands of each step.
    Scratch sent;
    WriteFile(sent / "s.bin", RandomText(600, 2));
    r = KvCmds(
        Com(sim, {"-sendfile", (sent / "s.bin").string(), "-dest", "\\d", "-verbose", "TRUE"}));
    EXPECT_EQ(r.exitStatus, 0);
    std::string steps;
    std::istringstream lines(r.err);
    // Drops the wire dump lines so that the comparison below covers only the named steps of the
    // send.
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("kv_cmds: wire ", 0) != 0) steps += line + "\n";
    }
    EXPECT_EQ(steps, Join({"kv_cmds: open COM ", sim.ptyPath(), ",115200\n", "kv_cmds: opened\n",
                           "kv_cmds: send ", (sent / "s.bin").string(), " -> \\d\n",
                           "kv_cmds: identity: #sys -o get -p ver -v sys\n",
                           "kv_cmds: transfer: #fs -o send -f \\d\\s.bin -p ymodem\n",
                           "kv_cmds: ping: #status -o ping\n", "kv_cmds: send done\n"}));

    // Uses a USB port whose device path does not exist. The verbose reason must name the path
    // together with the system's error text.
    r = KvCmds({"-port", "USB", "-com_port", "/dev/kv-no-such-port", "-command", "#status -o ping",
                "-verbose", "TRUE"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("kv_cmds: open failed: /dev/kv-no-such-port: No such file or directory\n"),
              std::string::npos)
        << r.err;
    // A regular file is no serial port.
    Scratch dir;
    WriteFile(dir / "plain", "x");
    // A regular file can be opened but is no terminal, so the reported reason is the
    // not-a-terminal one and not a missing file.
    r = KvCmds({"-port", "USB", "-com_port", (dir / "plain").string(), "-command",
                "#status -o ping", "-verbose", "TRUE"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find(": not a terminal (not a serial port)\n"), std::string::npos) << r.err;
}

// Through a pipe: plain lines, the last one with every byte done.
TEST(KvCmdsExtras, ProgressThroughAPipe) {
    DevsimProcess sim({"--serial"});
    Scratch dir;
    WriteFile(dir / "p.bin", RandomText(200000, 3));
    ProcessResult r = KvCmds(
        Com(sim, {"-sendfile", (dir / "p.bin").string(), "-dest", "\\d", "-progress", "TRUE"}));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    // Stderr is a pipe here, so every line must be a complete progress line with no carriage
    // return or escape byte, for example " 42% 84000/200000 bytes 11.2 KiB/s 00:10 left".
    const std::regex line(R"( *\d+% \d+/200000 bytes [^\r\x1b]* (left|in \d\d:\d\d))");
    std::istringstream lines(r.err);
    std::string text, last;
    int count = 0;
    while (std::getline(lines, text)) {
        EXPECT_TRUE(std::regex_match(text, line)) << text;
        last = text;
        ++count;
    }
    EXPECT_GE(count, 1);
    // The final line is the finished form: it shows the elapsed time after "in" in place of the
    // time left.
    EXPECT_TRUE(std::regex_match(last, std::regex(R"(100% 200000/200000 bytes .* in \d\d:\d\d)")))
        << last;

    fs::create_directories(dir / "got");
    r = KvCmds(
        Com(sim, {"-getfile", "\\d\\p.bin", "-dest", (dir / "got").string(), "-progress", "TRUE"}));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.err.find("100% 200000/200000 bytes "), std::string::npos) << r.err;
}

// In a real terminal: one line redrawn in place, so the screen shows a
// single progress line, the finished one.
TEST(KvCmdsExtras, ProgressInATerminal) {
    // The test is skipped rather than failed without tmux, because the in-place redraw needs a
    // real terminal.
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    DevsimProcess sim({"--serial"});
    Scratch dir;
    WriteFile(dir / "t.bin", RandomText(150000, 5));
    // A server socket named after this process keeps this session apart from any other tmux
    // server.
    const std::string socket = "kv-progress-" + std::to_string(getpid());
    const std::string done = socket + "-done";
    // The shell runs the transfer, prints its status, signals the wait channel, and then sleeps so
    // that the pane is still open to be captured.
    const std::string command = Join({KV_CMDS_PATH, " -port COM -com_port ", sim.ptyPath(),
                                      " -com_baudrate 115200 -sendfile ", (dir / "t.bin").string(),
                                      " -dest '\\d' -progress TRUE; echo status=$?; tmux -L ",
                                      socket, " wait-for -S ", done, "; sleep 600"});
    ProcessResult r = RunProcess(
        "/usr/bin/tmux", {"-L", socket, "new-session", "-d", "-x", "100", "-y", "10", command});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Blocks for up to two minutes until the shell signals the channel, so the capture sees the
    // screen after the transfer has ended.
    r = RunProcess("/usr/bin/tmux", {"-L", socket, "wait-for", done}, 120000);
    const ProcessResult screen = RunProcess("/usr/bin/tmux", {"-L", socket, "capture-pane", "-p"});
    // The server is killed before any assert, so a failed assert cannot leave it running.
    RunProcess("/usr/bin/tmux", {"-L", socket, "kill-server"});
    ASSERT_EQ(r.exitStatus, 0);
    std::istringstream lines(screen.out);
    std::string text;
    std::vector<std::string> shown;
    while (std::getline(lines, text)) {
        if (!text.empty()) shown.push_back(text);
    }
    // Exactly two non-empty screen lines are expected: the single redrawn progress line and the
    // status line. Printing one line per report would leave more lines on the screen.
    ASSERT_EQ(shown.size(), 2u) << screen.out;
    EXPECT_TRUE(
        std::regex_match(shown[0], std::regex(R"(100% 150000/150000 bytes .* in \d\d:\d\d)")))
        << shown[0];
    EXPECT_EQ(shown[1], "status=0");
}

TEST(KvCmdsExtras, VerifyComparesTheDevicesDigest) {
    Scratch dir;
    WriteFile(dir / "v.bin", RandomText(5000, 9));
    std::string package = RandomText(4096, 11);
    package.replace(0, 4, ".QZP");
    WriteFile(dir / "pkg.qzp", package);
    {
        // This simulator is scoped so that it is shut down before the refusing one starts.
        DevsimProcess sim({"--serial"});
        for (const char* name : {"v.bin", "pkg.qzp"}) {
            SCOPED_TRACE(name);
            const ProcessResult r = KvCmds(
                Com(sim, {"-sendfile", (dir / name).string(), "-dest", "\\d", "-verify", "TRUE"}));
            EXPECT_EQ(r.exitStatus, 0) << r.out;
            EXPECT_EQ(r.out, "");
        }
    }
    // A device that does not answer the digest query fails the run.
    DevsimProcess refusing({"--serial", "--refuse", "#fs -o get -p info"});
    const ProcessResult r = KvCmds(
        Com(refusing, {"-sendfile", (dir / "v.bin").string(), "-dest", "\\d", "-verify", "TRUE"}));
    EXPECT_EQ(r.exitStatus, 2);
    // The failure is reported on stdout with status 2, just as the other kv_cmds errors in this
    // file are.
    EXPECT_EQ(r.out, "Error. Cannot verify the file: the device did not report its digest.\n");
}

TEST(KvCmdsExtras, VersionAndListPorts) {
    // The word is given in mixed case, which also checks that option words are matched regardless
    // of case.
    ProcessResult r = KvCmds({"-Version"});
    EXPECT_EQ(r.exitStatus, 0);
    // Two lines are expected, the program's version and then the library's, each as a dotted
    // number.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("kv_cmds [0-9.]+\nkv_comm [0-9.]+\n"))) << r.out;
    r = KvCmds({"-list_ports"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_FALSE(r.out.empty());
    // The ports listed depend on the machine, so the test only requires some output that ends in a
    // line feed.
    EXPECT_EQ(r.out.back(), '\n');
}

#ifdef KV_COMM_EXAMPLE_PATH
// The library traces to the file KV_COMM_TRACE names, without any change
// to the host program.
TEST(KvCommTrace, EnvironmentNamesTheTraceFile) {
    DevsimProcess sim({"--serial"});
    Scratch dir;
    const std::string trace = (dir / "trace.log").string();
    // The child inherits the variable from this test process. Unsetting it afterwards keeps it
    // from reaching later tests.
    setenv("KV_COMM_TRACE", trace.c_str(), 1);
    const ProcessResult r =
        RunProcess(KV_COMM_EXAMPLE_PATH, {"COM", sim.ptyPath() + ",115200"}, 120000);
    unsetenv("KV_COMM_TRACE");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    const std::string log = ReadFile(trace);
    // rfind from position 0 checks that the log starts with the ping going out and its answer
    // coming in.
    EXPECT_EQ(log.rfind(Join({"serial-out ", Hex("#status -o ping\n"), "\n", "serial-in ",
                              Hex("OK>\n"), "\n"}),
                        0),
              0u)
        << log;
    // Every line of the whole log must be a direction tag followed by hex bytes.
    EXPECT_TRUE(std::regex_match(log, std::regex("((serial-out|serial-in) [0-9a-f]+\n)+")));
}
#endif

}  // namespace
}  // namespace kv::test
