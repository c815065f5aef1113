/*
 * Holds a raw pseudo-terminal pair: the test reads and writes the master, while the code under
 * test opens the slave by its path. A second descriptor on the slave stays open for the pair's
 * life, so the line does not hang up between the host's closes and reopens; both descriptors are
 * close-on-exec.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kv::test {

PtyPair::PtyPair() {
    char name[256] = {};
    int slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    slavePath_ = name;
    slaveKeeper_ = slave;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slaveKeeper_, F_SETFD, FD_CLOEXEC);
}

PtyPair::~PtyPair() {
    if (master_ >= 0) close(master_);
    if (slaveKeeper_ >= 0) close(slaveKeeper_);
}

void PtyPair::Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // The loop handles a write that takes only part of the bytes; EINTR retries, and other
        // errors throw.
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("pty write failed");
        }
        done += static_cast<size_t>(n);
    }
}

std::string PtyPair::Read(size_t count, int timeoutMs) {
    std::string out;
    while (out.size() < count) {
        pollfd pfd{master_, POLLIN, 0};
        // Each wait gets the whole timeoutMs, so a reply that arrives in pieces can take longer
        // than the limit in total; silence or end of file returns what came so far.
        if (poll(&pfd, 1, timeoutMs) <= 0) break;
        char buf[4096];
        // It never reads past count, so any bytes beyond it stay for the next call.
        const size_t want = std::min(sizeof buf, count - out.size());
        const ssize_t n = ::read(master_, buf, want);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string PtyPair::ReadAvailable(int timeoutMs) {
    std::string out;
    for (;;) {
        pollfd pfd{master_, POLLIN, 0};
        // Returns once timeoutMs passes with nothing new; a steady stream keeps it reading.
        if (poll(&pfd, 1, timeoutMs) <= 0) break;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace kv::test
