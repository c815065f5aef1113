#include "lrzsz_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace kv::test {
namespace {

// Bytes on their way from one terminal side to the other.
struct Pipe {
    int from;
    int to;
    uint8_t buffer[4096];
    size_t size = 0;
    size_t sent = 0;
    std::chrono::steady_clock::time_point readyAt{};
};

// Time the bytes toward the peer spend on the way. lrzsz clears its input
// right after it writes a reply; on a real line the answer to that reply
// is still on the wire then (a byte takes 87 microseconds at 115200 baud,
// and the answer comes after a turn-around), but through a bare relay it
// can arrive within microseconds and be cleared away, now and then, which
// leaves lrzsz waiting for a block that was sent.
constexpr int kTowardPeerDelayMs = 10;

}  // namespace

LrzszPeer::LrzszPeer(BlockLine& hostLine, const std::vector<std::string>& argv,
                     const std::filesystem::path& workDir)
    : logPath_(workDir / "peer.log") {
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, nullptr, &raw, nullptr) != 0)
        throw std::runtime_error("openpty");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave_, 0);
    posix_spawn_file_actions_adddup2(&actions, slave_, 1);
    posix_spawn_file_actions_addopen(&actions, 2, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (pid_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    relay_ = std::thread([this, fd = hostLine.master()] { Relay(fd); });
}

LrzszPeer::~LrzszPeer() {
    if (pid_ > 0 && Wait(0) < 0 && !reaped_) {
        kill(pid_, SIGKILL);
        Wait(5000);
    }
    const char stop = 1;
    (void)!write(stopPipe_[1], &stop, 1);
    if (relay_.joinable()) relay_.join();
    for (int fd : {master_, slave_, stopPipe_[0], stopPipe_[1], pidfd_}) {
        if (fd >= 0) close(fd);
    }
}

int LrzszPeer::Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    if (!reaped_) {
        pollfd pfd{pidfd_, POLLIN, 0};
        if (pidfd_ < 0 || poll(&pfd, 1, timeoutMs) <= 0) return -1;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
}

Bytes LrzszPeer::FromPeer() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return fromPeer_;
}

std::string LrzszPeer::Log() const {
    std::ifstream in(logPath_);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies both ways until told to stop; a side that is not ready to take
// bytes holds up only its own direction.
void LrzszPeer::Relay(int hostMaster) {
    // Writes must not block the relay: the stop request has to get through.
    const int hostFlags = fcntl(hostMaster, F_GETFL);
    fcntl(hostMaster, F_SETFL, hostFlags | O_NONBLOCK);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    RelayLoop(hostMaster);
    fcntl(hostMaster, F_SETFL, hostFlags);
}

void LrzszPeer::RelayLoop(int hostMaster) {
    using Clock = std::chrono::steady_clock;
    Pipe toPeer{hostMaster, master_, {}};
    Pipe toHost{master_, hostMaster, {}};
    Pipe* pipes[] = {&toPeer, &toHost};
    for (;;) {
        pollfd pfds[3];
        pfds[0] = {stopPipe_[0], POLLIN, 0};
        int timeoutMs = -1;
        const auto now = Clock::now();
        for (int i = 0; i < 2; ++i) {
            Pipe* p = pipes[i];
            if (p->sent == p->size) {
                pfds[i + 1] = {p->from, POLLIN, 0};
            } else if (now >= p->readyAt) {
                pfds[i + 1] = {p->to, POLLOUT, 0};
            } else {
                // Still on the line: a negative descriptor is left out.
                pfds[i + 1] = {-1, 0, 0};
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(p->readyAt - now).count();
                timeoutMs = timeoutMs < 0 ? static_cast<int>(left)
                                          : std::min(timeoutMs, static_cast<int>(left));
            }
        }
        if (poll(pfds, 3, timeoutMs) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (pfds[0].revents != 0) return;
        for (int i = 0; i < 2; ++i) {
            Pipe* p = pipes[i];
            const short revents = pfds[i + 1].revents;
            if ((revents & (POLLIN | POLLOUT)) == 0) {
                if (revents != 0) return;  // a side is gone
                continue;
            }
            if (p->sent < p->size) {
                const ssize_t w = write(p->to, p->buffer + p->sent, p->size - p->sent);
                if (w > 0) p->sent += static_cast<size_t>(w);
            } else {
                const ssize_t r = read(p->from, p->buffer, sizeof p->buffer);
                if (r > 0) {
                    p->size = static_cast<size_t>(r);
                    p->sent = 0;
                    if (p == &toPeer) {
                        p->readyAt = Clock::now() + std::chrono::milliseconds(kTowardPeerDelayMs);
                    } else {
                        const std::lock_guard<std::mutex> lock(mutex_);
                        fromPeer_.insert(fromPeer_.end(), p->buffer, p->buffer + r);
                    }
                }
            }
        }
    }
}

}  // namespace kv::test
