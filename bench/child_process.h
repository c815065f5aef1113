// A child process of the benchmark: started with fork/exec, stopped with a
// signal, its CPU time collected with wait4 when it ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kv::bench {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    struct Io {
        int stdinFd = -1;        // -1: /dev/null
        int stdoutFd = -1;       // -1: /dev/null
        std::string stderrPath;  // empty: /dev/null
        std::string workDir;     // empty: the benchmark's own
    };
    // Starts `argv` (program path first). False when it cannot be started.
    bool Start(const std::vector<std::string>& argv, const Io& io);

    // Waits at most `timeoutMs` for its end. True when it has ended; then
    // exitStatus() and cpuSeconds() hold.
    bool Wait(int timeoutMs);
    // SIGTERM, up to 5 s, then SIGKILL. True when it ended by SIGTERM or exit.
    bool Stop();

    bool running() const { return pid_ > 0 && !ended_; }
    pid_t pid() const { return pid_; }
    // Exit status, or 128 + signal number.
    int exitStatus() const { return status_; }
    // User plus system CPU seconds of its whole life.
    double cpuSeconds() const { return cpu_; }

  private:
    pid_t pid_ = -1;
    int pidFd_ = -1;
    bool ended_ = false;
    int status_ = -1;
    double cpu_ = 0;
};

}  // namespace kv::bench
