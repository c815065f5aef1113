#include "stop_request.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kv {
namespace {

// Lock-free, so a signal handler may store into it.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// The self-pipe: its read end is polled by the waits, the handler writes
// one byte into its write end. Set once, before any handler runs.
std::atomic<int> wakeRead{-1};
std::atomic<int> wakeWrite{-1};

void OnStopSignal(int) {
    const int savedErrno = errno;
    RequestStop();
    errno = savedErrno;
}

}  // namespace

bool PrepareStopRequests() {
    if (wakeRead.load() >= 0) return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wakeWrite.store(fds[1]);
    wakeRead.store(fds[0]);
    if (stopRequested.load()) RequestStop();
    return true;
}

void RequestStop() {
    stopRequested.store(true);
    const int fd = wakeWrite.load();
    if (fd >= 0) {
        // One byte is enough; a full pipe already wakes every wait.
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
    }
}

bool StopRequested() {
    return stopRequested.load();
}

void ClearStopRequest() {
    stopRequested.store(false);
    const int fd = wakeRead.load();
    if (fd < 0) return;
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
}

int StopWakeFd() {
    return wakeRead.load();
}

bool InstallStopHandlers() {
    if (!PrepareStopRequests()) return false;
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    // Without SA_RESTART a blocked system call returns with EINTR, and the
    // wait around it looks at the request at once.
    stop.sa_flags = 0;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // A file grown past the process's file size limit is an ordinary write
    // error too (the received file is then removed), not the end of the
    // program with a part-written file left behind.
    return sigaction(SIGINT, &stop, nullptr) == 0 && sigaction(SIGTERM, &stop, nullptr) == 0 &&
           sigaction(SIGHUP, &stop, nullptr) == 0 && sigaction(SIGPIPE, &ignore, nullptr) == 0 &&
           sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}

}  // namespace kv
