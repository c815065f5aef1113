// kv_cmds over the LAN, end to end: the program connects to a device played
// by the test on loopback, runs one command and prints the final reply.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lan_peer.h"
#include "os.h"

namespace kv {
namespace {

// A running kv_cmds with its standard output on a pipe.
class KvCmds {
  public:
    explicit KvCmds(const std::vector<std::string>& args) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            std::vector<char*> argv{const_cast<char*>(KV_CMDS_PATH)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(KV_CMDS_PATH, argv.data());
            _exit(127);
        }
        close(out[1]);
        stdout_ = out[0];
    }
    ~KvCmds() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) close(stdout_);
    }

    // Collects the output until the program ends, then its exit status;
    // -1 when it did not end within the limit.
    int Finish(std::string& output, int timeoutMs = 20000) {
        pollfd pfd{stdout_, POLLIN, 0};
        char chunk[512];
        bool ended = false;
        while (!ended && poll(&pfd, 1, timeoutMs) > 0) {
            const ssize_t n = read(stdout_, chunk, sizeof chunk);
            if (n > 0) output.append(chunk, static_cast<size_t>(n));
            ended = n <= 0;
        }
        // The output ends when the program exits; otherwise the destructor
        // stops it.
        int status = 0;
        if (!ended || waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
};

TEST(KvCmdsOverLan, PrintsTheFinalReplyWithItsStatus) {
    struct Case {
        const char* answer;
        const char* printed;
        int status;
    } const cases[] = {
        {"OK>\n", "OK>\n", 0},
        {"pinging*\n*\nalive>\n", "alive>\n", 0},
        {"*\nunknown command!\n", "unknown command!\n", 2},
    };
    for (const Case& k : cases) {
        test::LanPeer peer;
        KvCmds run({"-port", "LAN", "-com_port", ToNarrow(peer.PortString()), "-command",
                    "#status -o ping"});
        ASSERT_TRUE(peer.Accept());
        EXPECT_EQ(peer.Read(16), "#status -o ping\n");
        peer.Send(k.answer);
        std::string output;
        EXPECT_EQ(run.Finish(output), k.status) << k.answer;
        EXPECT_EQ(output, k.printed);
        EXPECT_TRUE(peer.SeesClose());
    }
}

TEST(KvCmdsOverLan, AnUnreachableDeviceIsReported) {
    uint16_t closedPort = 0;
    { closedPort = test::LanPeer().port(); }
    KvCmds run({"-port", "LAN", "-com_port", "127.0.0.1:" + std::to_string(closedPort), "-command",
                "#status -o ping"});
    std::string output;
    EXPECT_EQ(run.Finish(output), 2);
    EXPECT_EQ(output,
              "Error. Cannot reach the communication port. Please check the Tarvex!'s address.\n");
}

}  // namespace
}  // namespace kv
