// kv_cmds end to end: what it prints and its exit status, against a
// scripted device on a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pty_pair.h"
#include "run_process.h"

namespace kv {
namespace {

using test::ProcessResult;
using test::PtyPair;
using test::RunProcess;

// Runs the kv_cmds program at KV_CMDS_PATH as a child process and checks what it writes to
// standard output and standard error and its exit status, for help, option errors and device
// commands. Device tests pass the slave path of a PtyPair as -com_port, while a thread on the
// master side plays the device: it reads the line the host writes and answers with scripted text.
// That thread is started before the run and joined after it, because RunProcess returns only once
// the child has ended or its time limit has passed. The cases expect error messages on standard
// output, not standard error, with status 2 for failure and 0 for success.
ProcessResult KvCmds(const std::vector<std::string>& args, int timeoutMs = 30000) {
    // timeoutMs is passed to RunProcess as its limit on the child's run.
    return RunProcess(KV_CMDS_PATH, args, timeoutMs);
}

// Answers the first command line the host sends with `reply`.
std::thread AnswerOnce(PtyPair& pty, std::string expectedLine, std::string reply) {
    // pty is captured by reference, so the PtyPair must outlive the returned thread, which the
    // caller joins; expectedLine and reply are captured by value.
    return std::thread([&pty, expectedLine, reply] {
        // Asks for exactly as many bytes as the expected line holds and waits at most 10000 ms, so
        // a wrong host line is compared rather than searched for.
        const std::string line = pty.Read(expectedLine.size(), 10000);
        // A mismatch is answered with text no case expects, so the output check fails and the run
        // still ends.
        pty.Write(line == expectedLine ? reply : "unexpected line!\n");
    });
}

TEST(KvCmdsHelp, PrintsTheHelpTextExactly) {
    // Compared byte for byte, tabs and doubled backslashes included, so any change to the
    // program's help text must be copied here exactly.
    const char* const kHelp =
        "KV ZELTA Command line utility V.3.01\n"
        "\n"
        "-port:\t\tCOM, LAN, USB\n"
        "-com_port:\tif COM or USB: COM1, COM2..COM99 if LAN: 192.168.1.10:2101\n"
        "-com_baudrate:\t9600, 19200, 38400, 57600, 115200\n"
        "-command:\tSend a command string\n"
        "-sendfile:\tSend file from host to programmer\n"
        "-getfile:\tReceive file from host to programmer\n"
        "-dest:\t\tDestination pathname\n"
        "-timeout:\tTime (in milliseconds) before the command times out (optional, 60000 by "
        "default)\n"
        "-force:\t\tForce the file transfer (optional, false by default)\n"
        "\n"
        "Examples:\n"
        "da_redo.exe -port COM -com_port COM1 -com_baudrate 115200 -command \"#status -o ping\"\n"
        "da_redo.exe -port COM -com_port COM1 -com_baudrate 115200 -sendfile \".\\test.bin\" -dest "
        "\"\\images\"\n"
        "da_redo.exe -port COM -com_port COM1 -com_baudrate 115200 -getfile \"\\images\\test.bin\" "
        "-dest \".\\\\\"\n"
        "da_redo.exe -port USB -com_port COM1 -command \"#status -o ping\"\n"
        "da_redo.exe -port USB -com_port COM1 -sendfile \".\\test.bin\" -dest \"\\images\"\n"
        "da_redo.exe -port USB -com_port COM1 -getfile \"\\images\\test.bin\" -dest \".\\\\\"\n"
        "da_redo.exe -port LAN -com_port 192.168.1.10:2101 -command \"#status -o ping\"\n"
        "da_redo.exe -port LAN -com_port 192.168.1.10:2101 -sendfile \".\\test.bin\" -dest "
        "\"\\images\"\n"
        "da_redo.exe -port LAN -com_port 192.168.1.10:2101 -getfile \"\\images\\test.bin\" -dest "
        "\".\\\\\"\n";
    // The second argument list shows that the help flag is matched regardless of case and ends
    // option parsing, so the invalid word after it is never reported; compare {"-nonsense",
    // "-help"} below, where the bad word comes first and is an error.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-help"}, {"-port", "COM", "-HELP", "-nonsense"}}) {
        const ProcessResult r = KvCmds(args);
        // Printing help counts as success, with nothing on standard error.
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, kHelp);
        EXPECT_EQ(r.err, "");
    }
}

// The expected messages show the order of checks: with no arguments the missing -port is reported
// first, and the baud rate 1200 is rejected before the nonexistent port is opened, while 115200
// reaches the open and fails there.
TEST(KvCmdsOptions, ErrorsGoToStandardOutputWithStatus2) {
    const struct {
        std::vector<std::string> args;
        const char* printed;
    } cases[] = {
        {{}, "Error. The '-port' parameter is missing\n"},
        {{"-nonsense", "-help"}, "Error. The *-nonsense* command is invalid\n"},
        {{"-port", "COM", "-com_port", "COM1", "-command"}, "Error. Missing parameter\n"},
        {{"-port", "COM", "-com_port", "COM1"},
         "Error. The '-com_baudrate' parameter is missing\n"},
        {{"-port", "100%s%n"}, "Error. The *100%s%n* parameter is invalid\n"},
        // Reaches the connection with the word as typed: the address is checked there.
        {{"-port", "lan", "-com_port", "192.168.1:2101", "-command", "#status -o ping"},
         "Error. Invalid IP address or port. Valid port value is 2101.\n"},
        {{"-port", "COM", "-com_port", "/dev/kv-no-such-port", "-com_baudrate", "1200", "-command",
          "#x"},
         "Error. Invalid baudrate.\n"},
        {{"-port", "COM", "-com_port", "/dev/kv-no-such-port", "-com_baudrate", "115200",
          "-command", "#x"},
         "Error. Cannot open communication port. Please verify that there are no other programs "
         "that "
         "may be currently using your PC COM port.\n"},
        // The transfer options are checked before any port is opened.
        {{"-port", "USB", "-com_port", "/dev/kv-no-such-port", "-sendfile", "a.bin"},
         "Error. The '-dest' parameter is missing\n"},
        {{"-port", "USB", "-com_port", "/dev/kv-no-such-port", "-getfile", "\\a.bin", "-dest", ".",
          "-force", "yes"},
         "Error. Invalid Force parameter\n"},
    };
    // The "100%s%n" case checks that the bad word is echoed exactly, with its percent signs
    // printed as typed.
    for (const auto& k : cases) {
        const ProcessResult r = KvCmds(k.args);
        EXPECT_EQ(r.out, k.printed);
        // The expected text is streamed so a failed status names its case.
        EXPECT_EQ(r.exitStatus, 2) << k.printed;
        EXPECT_EQ(r.err, "");
    }
}

// Naming a port without -command, -sendfile or -getfile leaves nothing to do: the run exits 0 with
// no output although the port path does not exist.
TEST(KvCmdsOptions, NoOperationOpensNothingAndSucceeds) {
    const ProcessResult r =
        KvCmds({"-port", "COM", "-com_port", "/dev/kv-no-such-port", "-com_baudrate", "115200"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
}

// The parameter true selects the COM form, written in lower case and with a baud rate; false
// selects the USB form, which has no baud rate. Both use this fixture's pty slave as the port.
class KvCmdsCommand : public ::testing::TestWithParam<bool> {
  protected:
    std::vector<std::string> Args(const std::string& command) {
        if (GetParam())
            return {"-port",         "com",    "-com_port", pty.slavePath(),
                    "-com_baudrate", "115200", "-command",  command};
        return {"-port", "USB", "-com_port", pty.slavePath(), "-command", command};
    }
    PtyPair pty;
};

// ::testing::Bool() creates one instance with false and one with true.
INSTANTIATE_TEST_SUITE_P(ComAndUsb, KvCmdsCommand, ::testing::Bool());

// Lines ending in '*' are intermediate and are not printed: "*\nbusy*\nOK>\n" prints only "OK>\n"
// and exits 0. "unknown command!" is printed yet gives status 2. The third reply carries percent
// conversions and UTF-8 bytes, which must come out unchanged.
TEST_P(KvCmdsCommand, PrintsTheFinalReplyAndItsStatus) {
    const struct {
        std::string reply;
        const char* printed;
        int status;
    } cases[] = {
        {"*\nbusy*\nOK>\n", "OK>\n", 0},
        {"unknown command!\n", "unknown command!\n", 2},
        {"100% %s %d\xc3\xa9>\n", "100% %s %d\xc3\xa9>\n", 0},
    };
    // One PtyPair serves all three cases; each device thread is joined before the next case
    // starts, so answers never overlap.
    for (const auto& k : cases) {
        // The host is expected to send the command followed by a single "\n".
        std::thread device = AnswerOnce(pty, "#status -o ping\n", k.reply);
        const ProcessResult r = KvCmds(Args("#status -o ping"));
        device.join();
        EXPECT_EQ(r.out, k.printed);
        EXPECT_EQ(r.exitStatus, k.status);
    }
}

// No device thread runs, so nothing answers; the 300 ms -timeout keeps the wait short and the run
// must fail with the execution error and status 2.
TEST_P(KvCmdsCommand, SilentDeviceFailsTheRun) {
    std::vector<std::string> args = Args("#status -o ping");
    args.insert(args.end(), {"-timeout", "300"});
    const ProcessResult r = KvCmds(args);
    EXPECT_EQ(r.out, "Error. An error occurred during the command execution.\n");
    EXPECT_EQ(r.exitStatus, 2);
}

// With -timeout -1 the host must keep waiting through five "*" lines sent 100 ms apart and print
// only the final "done>\n".
TEST_P(KvCmdsCommand, TimeoutMinusOneWaitsForAFinalReply) {
    std::thread device([this] {
        // Six bytes is the length of "#test\n".
        pty.Read(6, 10000);
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            pty.Write("*\n");
        }
        pty.Write("done>\n");
    });
    std::vector<std::string> args = Args("#test");
    args.insert(args.end(), {"-timeout", "-1"});
    const ProcessResult r = KvCmds(args);
    device.join();
    EXPECT_EQ(r.out, "done>\n");
    EXPECT_EQ(r.exitStatus, 0);
}

}  // namespace
}  // namespace kv
