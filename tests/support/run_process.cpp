/*
 * Starts a program with its standard error on a pipe and its standard output wherever StdoutTarget
 * says. FinishProcess drains both pipes until end of file or the deadline, kills the program on
 * timeout, and reaps it through ChildProcess to get its status or signal. StartProcess and
 * FinishProcess can be called separately, so a test can act while the program runs; RunProcess
 * simply chains them.
 */
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kv::test {
namespace {

long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // A monotonic clock means a change of the wall clock cannot stretch or cut the deadline.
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
    // The reading end is closed before the program starts, so its writes to standard output find
    // no reader.
    if (stdoutTarget == StdoutTarget::BrokenPipe) {
        close(outPipe[0]);
        outPipe[0] = -1;
    }
    const int devFull =
        stdoutTarget == StdoutTarget::DevFull ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
    ChildProcess::Io io;
    io.stderrFd = errPipe[1];
    switch (stdoutTarget) {
        case StdoutTarget::Pipe:
        case StdoutTarget::BrokenPipe:
            io.stdoutFd = outPipe[1];
            break;
        case StdoutTarget::DevFull:
            io.stdoutFd = devFull;
            break;
        case StdoutTarget::Closed:
            io.stdoutFd = ChildProcess::kClosed;
            break;
    }
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = std::make_shared<ChildProcess>();
    // A program that cannot be executed has ended with status 127.
    child->Start(argv, io);
    // The parent's copies of the writing ends are closed so that the pipes reach end of file once
    // the program closes its own.
    close(outPipe[1]);
    close(errPipe[1]);
    if (devFull >= 0) close(devFull);
    if (child->pid() <= 0) throw std::runtime_error("fork failed");
    return StartedProcess{child->pid(), outPipe[0], errPipe[0], child};
}

ProcessResult FinishProcess(const StartedProcess& started, int timeoutMs) {
    ProcessResult result;
    const long deadline = NowMs() + timeoutMs;
    pollfd fds[2] = {{started.outFd, POLLIN, 0}, {started.errFd, POLLIN, 0}};
    // Counts the pipes still open; with no output pipe only standard error is read, and poll skips
    // the negative descriptor.
    int open = started.outFd >= 0 ? 2 : 1;
    while (open > 0) {
        const long left = deadline - NowMs();
        if (left <= 0) {
            result.timedOut = true;
            kill(started.pid, SIGKILL);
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
                // A read of zero bytes or an error counts as that pipe closing.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    ChildProcess& child = *started.child;
    // Waits without a limit; after a timeout the program has already been killed above.
    child.Wait(-1);
    // A program ended by a signal, including the timeout's kill, keeps exitStatus at -1.
    if (child.signal() == 0 && !result.timedOut) result.exitStatus = child.exitStatus();
    result.signal = child.signal();
    return result;
}

ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         int timeoutMs, StdoutTarget stdoutTarget) {
    return FinishProcess(StartProcess(path, args, stdoutTarget), timeoutMs);
}

}  // namespace kv::test
