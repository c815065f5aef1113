/*
 * Runs a program as a child with fork and execv, puts its standard descriptors in place as Io
 * asks, and learns whether the exec itself worked through a close-on-exec pipe. Wait reaps the
 * child with wait4. Where the kernel gives a pidfd it sleeps on that; otherwise it looks again
 * every 10 ms. It records exit status, signal, CPU time and peak size once, when the child has
 * ended. Stop and Kill both end in Wait, so those figures are filled however the child ends.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace kv::test {
namespace {

// How long Stop, and Start after a failed exec, wait for the child to end.
constexpr int kStopGraceMs = 5000;

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Puts `fd` (or /dev/null, or nothing) on descriptor `target` in the child.
void Place(int fd, int null, int target) {
    // kClosed leaves the target descriptor closed in the child; any other negative value puts
    // /dev/null there.
    if (fd == ChildProcess::kClosed) {
        close(target);
    } else {
        dup2(fd >= 0 ? fd : null, target);
    }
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
    // Both ends are close-on-exec. A successful exec closes the child's write end, so the parent's
    // read sees end of file; a byte arrives only when execv returned.
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (io.endWithParent) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died between fork and prctl, no signal would ever come, so the child
            // leaves at once.
            if (getppid() != parent) _exit(127);
        }
        const int null = open("/dev/null", O_RDWR);
        const int err = io.stderrPath.empty()
                            ? io.stderrFd
                            : open(io.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        Place(io.stdinFd, null, STDIN_FILENO);
        Place(io.stdoutFd, null, STDOUT_FILENO);
        Place(err, null, STDERR_FILENO);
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
    // Retried on EINTR; n ends as 0 after a successful exec and 1 after a failed one.
    while ((n = read(ready[0], &failed, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    pid_ = pid;
    ended_ = false;
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // The child already called _exit(127); waiting reaps it so exitStatus() reads 127.
    if (n == 1) {
        Wait(kStopGraceMs);
        return false;
    }
    return true;
}

bool ChildProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return false;
    if (ended_) return true;
    const long long end = NowMs() + timeoutMs;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t r = wait4(pid_, &status, WNOHANG, &usage);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) return false;
        // With a negative timeout, left is -1, which poll takes as no limit.
        const long long left = timeoutMs < 0 ? -1 : end - NowMs();
        if (timeoutMs >= 0 && left <= 0) return false;
        // A pidfd turns readable when the process ends; without one (old
        // kernels) look again every 10 ms.
        pollfd pfd{pidFd_, POLLIN, 0};
        const int slice = pidFd_ >= 0 ? static_cast<int>(left) : 10;
        poll(&pfd, pidFd_ >= 0 ? 1 : 0, timeoutMs < 0 || left > slice ? slice : static_cast<int>(left));
    }
    ended_ = true;
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // A death by signal becomes 128 plus its number, e.g. SIGTERM (15) gives 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + signal_;
    cpu_ = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    peakKiB_ = usage.ru_maxrss;
    return true;
}

bool ChildProcess::Stop() {
    if (!running()) return ended_;
    kill(pid_, SIGTERM);
    // An end by SIGTERM counts as a clean stop, as does exit status 0.
    if (Wait(kStopGraceMs)) return status_ == 0 || status_ == 128 + SIGTERM;
    Kill();
    return false;
}

void ChildProcess::Kill() {
    if (!running()) return;
    kill(pid_, SIGKILL);
    Wait(-1);
}

}  // namespace kv::test
