/*
 * Runs a program as a child process and follows it to its end. Start forks, points the child's
 * standard streams at the given descriptors or /dev/null, and execs; a close-on-exec pipe tells
 * the parent whether the exec happened. A pidfd opened on the child lets Wait poll for its end
 * with a time-out, and only after that does wait4 reap it and record its exit status and CPU time.
 * Stop escalates from SIGTERM to SIGKILL, each followed by a bounded Wait, and the destructor
 * stops a child that is still running before closing the pidfd.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kv::bench {
namespace {

constexpr int kStopGraceMs = 5000;

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (running()) Stop();
    if (pidFd_ >= 0) close(pidFd_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const Io& io) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        const int null = open("/dev/null", O_RDWR);
        const int err = io.stderrPath.empty()
                            ? null
                            : open(io.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(io.stdinFd >= 0 ? io.stdinFd : null, STDIN_FILENO);
        dup2(io.stdoutFd >= 0 ? io.stdoutFd : null, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (!io.workDir.empty() && chdir(io.workDir.c_str()) != 0) _exit(126);
        execv(args[0], args.data());
        const char failed = 1;
        (void)!write(ready[1], &failed, 1);
        _exit(127);
    }
    close(ready[1]);
    // The pipe closes on a successful exec and carries a byte on a failed one.
    char failed = 0;
    ssize_t n = 0;
    // read returns 0 when the exec closed the write end and 1 when the child wrote its failure
    // byte; EINTR is retried so that a signal is not taken for either.
    while ((n = read(ready[0], &failed, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    pid_ = pid;
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // The child that failed to exec is reaped here so it does not stay behind as a zombie, and
    // Start reports failure.
    if (n == 1) {
        Wait(kStopGraceMs);
        return false;
    }
    return true;
}

bool ChildProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return false;
    if (ended_) return true;
    pollfd pfd{pidFd_, POLLIN, 0};
    if (pidFd_ < 0 || poll(&pfd, 1, timeoutMs) <= 0) return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid_, &status, 0, &usage) != pid_) return false;
    ended_ = true;
    // A child killed by SIGTERM gets 128 + 15 = 143, which is the value Stop accepts as a clean
    // end.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    cpu_ = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return true;
}

bool ChildProcess::Stop() {
    if (!running()) return ended_;
    kill(pid_, SIGTERM);
    if (Wait(kStopGraceMs)) return status_ == 0 || status_ == 128 + SIGTERM;
    kill(pid_, SIGKILL);
    Wait(kStopGraceMs);
    return false;
}

}  // namespace kv::bench
