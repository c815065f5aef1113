/*
 * Starts kv_devsim with a store of its own, with its standard output on a pipe and its standard
 * error in a log file. It then blocks until the simulator prints its ready line, whose last word
 * says where to reach it. Failures come back through the error string rather than as exceptions,
 * and the object still owns whatever was started. Stop ends the child and returns its lifetime CPU
 * time; the destructor calls Stop.
 */
#include "devsim.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace kv::bench {
namespace {

constexpr int kReadyTimeoutMs = 10000;

// Reads one line from `fd` within `timeoutMs`; false on a time-out or end.
bool ReadLine(int fd, int timeoutMs, std::string& line) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{fd, POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
        char c = 0;
        // Reading one byte at a time consumes nothing past the newline. A 0 from read means the
        // simulator closed its output or ended.
        if (read(fd, &c, 1) != 1) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
}

}  // namespace

Devsim::Devsim(const std::string& program, const std::vector<std::string>& args,
               const std::string& storeDir, const std::string& logPath, std::string& error) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        error = "pipe";
        return;
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--store", storeDir});
    ChildProcess::Io io;
    io.stdoutFd = out[1];
    io.stderrPath = logPath;
    const bool started = process_.Start(argv, io);
    // The parent drops its copy of the write end, so the pipe reaches end of file when the child
    // exits instead of making ReadLine wait out its time-out.
    close(out[1]);
    stdout_ = out[0];
    if (!started) {
        error = "cannot start " + program;
        return;
    }
    // "kv_devsim ready serial /dev/pts/7" or "kv_devsim ready lan 127.0.0.1:40123"
    std::string line;
    const std::string prefix = "kv_devsim ready ";
    if (!ReadLine(stdout_, kReadyTimeoutMs, line) || line.rfind(prefix, 0) != 0) {
        error = "kv_devsim did not get ready (see " + logPath + ")";
        return;
    }
    const size_t space = line.find(' ', prefix.size());
    if (space == std::string::npos) {
        error = "unexpected ready line: " + line;
        return;
    }
    where_ = line.substr(space + 1);
}

Devsim::~Devsim() {
    Stop();
    if (stdout_ >= 0) close(stdout_);
}

double Devsim::Stop() {
    if (process_.running()) process_.Stop();
    // Wait(0) only polls, so a child that has not ended yet gives -1 instead of blocking.
    return process_.Wait(0) ? process_.cpuSeconds() : -1;
}

}  // namespace kv::bench
