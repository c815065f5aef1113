// A child process of a test or benchmark: started with fork/exec, waited for
// with a time limit, stopped with a signal; its CPU time and peak size are
// collected with wait4 when it ends. RunProcess, DevsimProcess and the
// benchmarks all start their programs here.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kv::test {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // An Io descriptor that leaves the child without that descriptor.
    static constexpr int kClosed = -2;
    struct Io {
        int stdinFd = -1;        // -1: /dev/null
        int stdoutFd = -1;       // -1: /dev/null
        std::string stderrPath;  // empty: stderrFd
        std::string workDir;     // empty: the caller's own
        int stderrFd = -1;       // -1: /dev/null
        bool endWithParent = false;  // SIGTERM to it when the caller dies
    };
    // Starts `argv` (program path first). False when it cannot be started;
    // when the program could not be executed it has ended with status 127.
    bool Start(const std::vector<std::string>& argv, const Io& io);

    // Waits at most `timeoutMs` (no limit when negative) for its end. True
    // when it has ended; then exitStatus() and the figures hold.
    bool Wait(int timeoutMs);
    // SIGTERM, up to 5 s, then SIGKILL. True when it ended by SIGTERM or exit.
    bool Stop();
    // SIGKILL and the wait for its end.
    void Kill();

    bool running() const { return pid_ > 0 && !ended_; }
    pid_t pid() const { return pid_; }
    // Exit status, or 128 + signal number.
    int exitStatus() const { return status_; }
    // The signal that ended it, 0 when it exited.
    int signal() const { return signal_; }
    // User plus system CPU seconds of its whole life.
    double cpuSeconds() const { return cpu_; }
    // Its peak resident size in kilobytes.
    long peakKiB() const { return peakKiB_; }

  private:
    pid_t pid_ = -1;
    int pidFd_ = -1;
    bool ended_ = false;
    int status_ = -1;
    int signal_ = 0;
    double cpu_ = 0;
    long peakKiB_ = 0;
};

}  // namespace kv::test
