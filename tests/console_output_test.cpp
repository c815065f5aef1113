// kv_cmds when its standard output cannot take the text: the run must not
// end with success, and the text must not end up anywhere else.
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
using test::StdoutTarget;

const struct {
    StdoutTarget target;
    const char* name;
} kLostOutputs[] = {
    {StdoutTarget::DevFull, "full device"},
    {StdoutTarget::Closed, "closed"},
    {StdoutTarget::BrokenPipe, "broken pipe"},
};

TEST(KvCmdsLostOutput, TextThatCannotBeWrittenFailsTheRun) {
    const std::vector<std::vector<std::string>> runs = {
        {"-help"},                              // succeeds when printed
        {"-port", "COM", "-com_port", "COM1"},  // an option error, printed
        {"-port", "USB", "-com_port", "/dev/kv-none", "-command", "#x"},  // connection error
    };
    for (const auto& out : kLostOutputs) {
        for (const auto& args : runs) {
            const ProcessResult r = RunProcess(KV_CMDS_PATH, args, 30000, out.target);
            EXPECT_EQ(r.exitStatus, 2) << out.name << " " << args[0] << " " << args.back();
            EXPECT_EQ(r.err, "") << out.name;
        }
        // Nothing to print, nothing lost.
        const ProcessResult quiet = RunProcess(
            KV_CMDS_PATH, {"-port", "COM", "-com_port", "COM1", "-com_baudrate", "115200"}, 30000,
            out.target);
        EXPECT_EQ(quiet.exitStatus, 0) << out.name;
    }
}

// The device's reply reaches neither the console nor the device itself
// (with standard output closed, the port could otherwise have taken its
// slot), and the run fails although the device succeeded.
TEST(KvCmdsLostOutput, ADeviceReplyThatCannotBePrintedFailsTheRun) {
    PtyPair pty;
    for (const auto& out : kLostOutputs) {
        std::thread device([&pty] {
            if (pty.Read(16, 10000) == "#status -o ping\n") pty.Write("pong>\n");
        });
        const ProcessResult r = RunProcess(
            KV_CMDS_PATH,
            {"-port", "USB", "-com_port", pty.slavePath(), "-command", "#status -o ping"}, 30000,
            out.target);
        device.join();
        EXPECT_EQ(r.exitStatus, 2) << out.name;
        EXPECT_EQ(pty.ReadAvailable(300), "") << out.name;
    }
}

}  // namespace
}  // namespace kv
