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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace kv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes on their way from one terminal side to the other.
struct Pipe {
    int from;
    int to;
    uint8_t buffer[4096];
    size_t size = 0;
    size_t sent = 0;
    bool Holding() const { return sent < size; }
};

int MsUntil(Clock::time_point t) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

LrzszPeer::LrzszPeer(BlockLine& hostLine, const std::vector<std::string>& argv,
                     const std::filesystem::path& workDir, Habit habit)
    : habit_(habit), logPath_(workDir / "peer.log") {
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, nullptr, &raw, nullptr) != 0) {
        throw std::runtime_error("openpty");
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Packet mode: reads on the master also report the program clearing
    // its input.
    int on = 1;
    ioctl(master_, TIOCPKT, &on);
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
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    char line[96];
    int n = std::snprintf(line, sizeof line, "%6lld ms %s %5zu:", static_cast<long long>(ms), from,
                          count);
    for (size_t i = 0; i < count && i < 4 && n < 80; ++i) {
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02x", data[i]);
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    trace_ += line;
    trace_ += '\n';
}

void LrzszPeer::Relay(int hostMaster) {
    // Writes must not block the relay: the stop request has to get through.
    const int hostFlags = fcntl(hostMaster, F_GETFL);
    fcntl(hostMaster, F_SETFL, hostFlags | O_NONBLOCK);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    RelayLoop(hostMaster);
    fcntl(hostMaster, F_SETFL, hostFlags);
}

// Copies both ways until told to stop; a side that is not ready to take
// bytes holds up only its own direction.
void LrzszPeer::RelayLoop(int hostMaster) {
    Pipe toPeer{hostMaster, master_, {}};
    Pipe toHost{master_, hostMaster, {}};
    Pipe* pipes[] = {&toPeer, &toHost};
    // The program replied and has not cleared its input since; bytes
    // toward it wait (see Habit).
    bool awaitingClear = false;
    Clock::time_point clearDeadline{};
    // A clear was reported while its reply was still unread.
    bool clearedAhead = false;
    for (;;) {
        const bool holdToPeer = awaitingClear && Clock::now() < clearDeadline;
        pollfd pfds[3];
        pfds[0] = {stopPipe_[0], POLLIN, 0};
        for (int i = 0; i < 2; ++i) {
            Pipe* p = pipes[i];
            if (!p->Holding()) {
                pfds[i + 1] = {p->from, POLLIN, 0};
            } else if (p == &toPeer && holdToPeer) {
                pfds[i + 1] = {-1, 0, 0};  // left out of the wait
            } else {
                pfds[i + 1] = {p->to, POLLOUT, 0};
            }
        }
        const int timeoutMs = toPeer.Holding() && holdToPeer ? MsUntil(clearDeadline) : -1;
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
            if (p->Holding()) {
                const ssize_t w = write(p->to, p->buffer + p->sent, p->size - p->sent);
                if (w > 0) p->sent += static_cast<size_t>(w);
                continue;
            }
            const ssize_t r = read(p->from, p->buffer, sizeof p->buffer);
            if (r <= 0) continue;
            p->size = static_cast<size_t>(r);
            p->sent = 0;
            if (p == &toPeer) {
                Note("host", p->buffer, p->size);
                const std::lock_guard<std::mutex> lock(mutex_);
                fromHost_.insert(fromHost_.end(), p->buffer, p->buffer + p->size);
                continue;
            }
            // From the program's terminal, in packet mode: a leading 0 byte
            // before data, or a status byte alone.
            if (p->buffer[0] != TIOCPKT_DATA) {
                Note("clear", p->buffer, 1);  // 01 input, 02 output, 03 both
                p->size = 0;
                if ((p->buffer[0] & TIOCPKT_FLUSHWRITE) != 0) discardedOutput_ = true;
                if ((p->buffer[0] & TIOCPKT_FLUSHREAD) != 0) {
                    int pending = 0;
                    ioctl(master_, FIONREAD, &pending);
                    // The program writes, then clears: a clear with a reply
                    // still unread belongs to that reply.
                    if (pending > 0) {
                        clearedAhead = true;
                    } else {
                        awaitingClear = false;
                    }
                }
                continue;
            }
            std::memmove(p->buffer, p->buffer + 1, p->size - 1);
            p->size -= 1;
            Note("peer", p->buffer, p->size);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                fromPeer_.insert(fromPeer_.end(), p->buffer, p->buffer + p->size);
            }
            if (habit_ == Habit::ClearsInputAfterReply) {
                awaitingClear = !clearedAhead;
                clearedAhead = false;
                clearDeadline = Clock::now() + std::chrono::milliseconds(kClearWaitMs);
            }
        }
    }
}

}  // namespace kv::test
