#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kv::test {
namespace {

long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace

StartedProcess StartProcess(const std::string& path, const std::vector<std::string>& args,
                            StdoutTarget stdoutTarget) {
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (stdoutTarget == StdoutTarget::BrokenPipe) {
        close(outPipe[0]);
        outPipe[0] = -1;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(errPipe[1], 2);
        switch (stdoutTarget) {
            case StdoutTarget::Pipe:
            case StdoutTarget::BrokenPipe:
                dup2(outPipe[1], 1);
                break;
            case StdoutTarget::DevFull:
                dup2(open("/dev/full", O_WRONLY), 1);
                break;
            case StdoutTarget::Closed:
                close(1);
                break;
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    return StartedProcess{pid, outPipe[0], errPipe[0]};
}

ProcessResult FinishProcess(const StartedProcess& started, int timeoutMs) {
    const pid_t pid = started.pid;
    ProcessResult result;
    const long deadline = NowMs() + timeoutMs;
    pollfd fds[2] = {{started.outFd, POLLIN, 0}, {started.errFd, POLLIN, 0}};
    int open = started.outFd >= 0 ? 2 : 1;
    while (open > 0) {
        const long left = deadline - NowMs();
        if (left <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        const int r = poll(fds, 2, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && !result.timedOut) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         int timeoutMs, StdoutTarget stdoutTarget) {
    return FinishProcess(StartProcess(path, args, stdoutTarget), timeoutMs);
}

}  // namespace kv::test
