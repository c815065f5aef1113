#include "stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::sim {
namespace {

volatile sig_atomic_t gStopRequested = 0;
int gStopPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const int savedErrno = errno;
    gStopRequested = 1;
    const char byte = 1;
    // The pipe is non-blocking; one byte in it is enough to wake the waits.
    [[maybe_unused]] const ssize_t n = write(gStopPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

bool InstallStopHandlers(std::string& error) {
    if (pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot create the stop pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0) {
        error = std::string("cannot install the signal handlers: ") + std::strerror(errno);
        return false;
    }
    // A host that vanishes must not kill the simulator while it writes.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

int StopFd() {
    return gStopPipe[0];
}

bool StopRequested() {
    return gStopRequested != 0;
}

}  // namespace kv::sim
