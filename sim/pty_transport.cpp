/*
 * Creates a raw-mode pty, publishes its slave path (optionally through a symlink) and hands the
 * master to one SerialChannel that every host session shares. Open must succeed first. After that,
 * WaitForHost, BeginSession and EndSession repeat for each host, and HostWatch tells whether a
 * host holds the slave open.
 */
#include "pty_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "waiting.h"

namespace kv::sim {

// The link goes first so it never outlives the pty, and the channel is destroyed before the master
// it uses is closed.
PtyTransport::~PtyTransport() {
    if (!linkPath_.empty()) unlink(linkPath_.c_str());
    channel_.reset();
    if (master_ >= 0) close(master_);
    if (slaveKeeper_ >= 0) close(slaveKeeper_);
}

bool PtyTransport::Open(const std::string& linkPath, uint32_t lineRateBaud, WireLog& log,
                        std::string& error) {
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    // Keeping the slave open (slaveKeeper_) stops master reads from failing with EIO while no host
    // has the port.
    if (openpty(&master_, &slaveKeeper_, name, &raw, nullptr) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    slavePath_ = name;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slaveKeeper_, F_SETFD, FD_CLOEXEC);
    // The non-blocking master lets SerialChannel's read and write return EAGAIN after a spurious
    // poll wake instead of hanging.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!watch_.Start(slavePath_, error)) return false;
    if (!linkPath.empty()) {
        struct stat st {};
        // Replace a stale link from an earlier run, never a real file.
        if (lstat(linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(linkPath.c_str());
        if (symlink(slavePath_.c_str(), linkPath.c_str()) != 0) {
            error = "cannot make the link " + linkPath + ": " + std::strerror(errno);
            return false;
        }
        linkPath_ = linkPath;
    }
    channel_ = std::make_unique<SerialChannel>(master_, watch_, lineRateBaud, log);
    return true;
}

bool PtyTransport::WaitForHost() {
    for (;;) {
        watch_.Update();
        if (watch_.present()) return true;
        // Sleeps on the watch descriptor until it reports something, then re-checks presence.
        const Wake w = WaitFor(watch_.fd(), POLLIN, TimeLimit(kForeverMs));
        if (w == Wake::kStop || w == Wake::kError) return false;
    }
}

SerialChannel& PtyTransport::BeginSession() {
    // Flushing the slave's input queue discards what the master wrote that no host read; this is
    // skipped when the host arrived early, since that output may be its answer.
    if (!nextHostCameEarly_) tcflush(slaveKeeper_, TCIFLUSH);
    nextHostCameEarly_ = false;
    channel_->BeginSession();
    return *channel_;
}

void PtyTransport::EndSession() {
    watch_.Update();
    nextHostCameEarly_ = watch_.present();
    if (!nextHostCameEarly_) channel_->DropBuffered();
}

}  // namespace kv::sim
