// The launcher every test and benchmark starts its programs with: how a
// child's end is reported, and where its output goes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "run_process.h"

namespace kv::test {
namespace {

TEST(ChildProcess, ReportsHowTheChildEnded) {
    struct EndCase {
        std::vector<std::string> argv;
        bool started;
        int exitStatus;
        int signal;
    };
    const EndCase cases[] = {
        {{"/bin/sh", "-c", "exit 0"}, true, 0, 0},
        {{"/bin/sh", "-c", "exit 3"}, true, 3, 0},
        {{"/bin/sh", "-c", "kill -SEGV $$"}, true, 128 + SIGSEGV, SIGSEGV},
        // A program that cannot be executed is not started and ends with 127.
        {{"/nonexistent/program"}, false, 127, 0},
    };
    for (const EndCase& c : cases) {
        ChildProcess child;
        EXPECT_EQ(child.Start(c.argv, {}), c.started) << c.argv.back();
        EXPECT_TRUE(child.Wait(10000)) << c.argv.back();
        EXPECT_FALSE(child.running());
        EXPECT_EQ(child.exitStatus(), c.exitStatus) << c.argv.back();
        EXPECT_EQ(child.signal(), c.signal) << c.argv.back();
    }
}

TEST(ChildProcess, WaitGivesUpWhileItRunsAndStopEndsIt) {
    ChildProcess child;
    ASSERT_TRUE(child.Start({"/bin/sleep", "30"}, {}));
    EXPECT_FALSE(child.Wait(50));
    EXPECT_TRUE(child.running());
    EXPECT_TRUE(child.Stop());
    EXPECT_EQ(child.signal(), SIGTERM);
    // A child that ignores SIGTERM is killed.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ChildProcess stubborn;
    ChildProcess::Io io;
    io.stdoutFd = fds[1];
    ASSERT_TRUE(
        stubborn.Start({"/bin/sh", "-c", "trap '' TERM; echo ignoring; exec sleep 30"}, io));
    close(fds[1]);
    char said[9] = {};
    EXPECT_EQ(read(fds[0], said, 8), 8);  // the signal is ignored from here on
    close(fds[0]);
    EXPECT_FALSE(stubborn.Stop());
    EXPECT_EQ(stubborn.signal(), SIGKILL);
}

TEST(ChildProcess, CountsTheChildsCpuTime) {
    ChildProcess child;
    ASSERT_TRUE(child.Start({"/bin/sh", "-c", "i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done"},
                            {}));
    ASSERT_TRUE(child.Wait(60000));
    EXPECT_EQ(child.exitStatus(), 0);
    EXPECT_GT(child.cpuSeconds(), 0.0);
    EXPECT_GT(child.peakKiB(), 0);
}

TEST(ChildProcess, OutputGoesWhereItIsSent) {
    struct OutputCase {
        StdoutTarget target;
        std::string out;
        std::string err;
    };
    // Without a standard output, or with /dev/full, the write fails.
    const OutputCase cases[] = {
        {StdoutTarget::Pipe, "out\n", "err\n"},
        {StdoutTarget::Closed, "", "failed\nerr\n"},
        {StdoutTarget::DevFull, "", "failed\nerr\n"},
    };
    for (const OutputCase& c : cases) {
        const ProcessResult r = RunProcess(
            "/bin/sh", {"-c", "(echo out) 2>/dev/null || echo failed >&2; echo err >&2"}, 10000,
            c.target);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace kv::test
