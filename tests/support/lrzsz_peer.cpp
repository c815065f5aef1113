/*
 * Runs an lrzsz program on a raw pseudo-terminal and joins it to the caller's line through a
 * PtyRelay, whose hooks record every chunk each way under mutex_, plus a timed trace line per
 * chunk or clear. The constructor puts the master into packet mode, builds the relay, spawns the
 * program and only then starts the relay. Wait reaps the program through a pidfd and caches its
 * status. The destructor kills a program that is still running before it stops the relay and
 * closes the descriptors.
 */
#include "lrzsz_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace kv::test {

LrzszPeer::LrzszPeer(int line, const std::vector<std::string>& argv,
                     const std::filesystem::path& workDir, Habit habit)
    : logPath_(workDir / "peer.log") {
    // Raw mode lets the terminal pass every byte unchanged, with no echo or line editing.
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, nullptr, &raw, nullptr) != 0) {
        throw std::runtime_error("openpty");
    }
    // Close-on-exec keeps these descriptors out of the spawned program, which gets the slave only
    // through the dup2 actions below.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Packet mode: reads on the master also report the program clearing
    // its input.
    PtyRelay::EnablePacketMode(master_);
    // The hooks run on the relay thread while tests read the buffers from their own thread, hence
    // the mutex; the clear flag is an atomic instead.
    relay_.emplace(line, master_, habit,
                   PtyRelay::Hooks{
                       .fromLine =
                           [this](const uint8_t* data, size_t count) {
                               Note("host", data, count);
                               const std::lock_guard<std::mutex> lock(mutex_);
                               fromHost_.insert(fromHost_.end(), data, data + count);
                           },
                       .fromProgram =
                           [this](const uint8_t* data, size_t count) {
                               Note("peer", data, count);
                               const std::lock_guard<std::mutex> lock(mutex_);
                               fromPeer_.insert(fromPeer_.end(), data, data + count);
                           },
                       .cleared =
                           [this](uint8_t status) {
                               Note("clear", &status, 1);  // 01 input, 02 output, 03 both
                               if ((status & TIOCPKT_FLUSHWRITE) != 0) discardedOutput_ = true;
                           },
                   });

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave_, 0);
    posix_spawn_file_actions_adddup2(&actions, slave_, 1);
    // Diagnostics go to workDir/peer.log, truncated at each start, so Log returns only this run's
    // output.
    posix_spawn_file_actions_addopen(&actions, 2, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // On failure pid_ stays -1, so started() is false and Wait returns -1; the relay is still
    // started below.
    if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The pidfd becomes readable when the program ends, which lets Wait poll with a time limit
    // instead of blocking in waitpid.
    if (pid_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    // If the relay cannot start, the program would talk to nobody, so it is killed and reaped
    // before the constructor throws.
    if (!relay_->Start()) {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait(5000);
        }
        throw std::runtime_error("relay");
    }
}

LrzszPeer::~LrzszPeer() {
    // Wait(0) also returns -1 for a program ended by a signal, but then reaped_ is set and no kill
    // follows; only a program still running is killed.
    if (pid_ > 0 && Wait(0) < 0 && !reaped_) {
        kill(pid_, SIGKILL);
        Wait(5000);
    }
    // The relay is stopped before the descriptors it reads and writes are closed.
    relay_->Stop();
    for (int fd : {master_, slave_, pidfd_}) {
        if (fd >= 0) close(fd);
    }
}

int LrzszPeer::Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    if (!reaped_) {
        pollfd pfd{pidfd_, POLLIN, 0};
        // With no pidfd, or no end within the limit, the program counts as running and nothing is
        // reaped.
        if (pidfd_ < 0 || poll(&pfd, 1, timeoutMs) <= 0) return -1;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        reaped_ = true;
        // The status is cached, so later calls return it at once, even with a zero limit; an end
        // by a signal gives -1.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
}

std::string LrzszPeer::Log() const {
    std::ifstream in(logPath_);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes LrzszPeer::FromPeer() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return fromPeer_;
}

Bytes LrzszPeer::FromHost() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return fromHost_;
}

std::string LrzszPeer::Trace() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return trace_;
}

void LrzszPeer::Note(const char* from, const uint8_t* data, size_t count) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started_)
                        .count();
    char line[96];
    // Example: 5 bytes from the host at 12 ms give "    12 ms host     5: 01 02 03 04" when the
    // data starts 01 02 03 04; only the first four bytes are shown.
    int n = std::snprintf(line, sizeof line, "%6lld ms %s %5zu:", static_cast<long long>(ms), from,
                          count);
    // Each byte adds three characters, and n < 80 keeps them within the 96-byte buffer.
    for (size_t i = 0; i < count && i < 4 && n < 80; ++i) {
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02x", data[i]);
    }
    // Formatting happens outside the lock; only the append to trace_ is guarded.
    const std::lock_guard<std::mutex> lock(mutex_);
    trace_ += line;
    trace_ += '\n';
}

}  // namespace kv::test
