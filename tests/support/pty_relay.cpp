#include "pty_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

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

bool PtyRelay::EnablePacketMode(int programMaster) {
    int on = 1;
    return ioctl(programMaster, TIOCPKT, &on) == 0;
}

PtyRelay::PtyRelay(int line, int programMaster, Habit habit, Hooks hooks)
    : line_(line), programMaster_(programMaster), habit_(habit), hooks_(std::move(hooks)) {
    if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe_[0] = stopPipe_[1] = -1;
}

PtyRelay::~PtyRelay() {
    Stop();
    for (int fd : stopPipe_) {
        if (fd >= 0) close(fd);
    }
}

bool PtyRelay::Start() {
    if (stopPipe_[0] < 0 || thread_.joinable()) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void PtyRelay::Stop() {
    if (!thread_.joinable()) return;
    const char stop = 1;
    (void)!write(stopPipe_[1], &stop, 1);
    thread_.join();
    // Ready for another Start().
    char drained = 0;
    (void)!read(stopPipe_[0], &drained, 1);
}

void PtyRelay::Run() {
    // Writes must not block the relay: the stop request has to get through.
    const int lineFlags = fcntl(line_, F_GETFL);
    const int programFlags = fcntl(programMaster_, F_GETFL);
    fcntl(line_, F_SETFL, lineFlags | O_NONBLOCK);
    fcntl(programMaster_, F_SETFL, programFlags | O_NONBLOCK);
    Loop();
    fcntl(line_, F_SETFL, lineFlags);
    fcntl(programMaster_, F_SETFL, programFlags);
}

// Copies both ways until told to stop or a side is gone; a side that is not
// ready to take bytes holds up only its own direction.
void PtyRelay::Loop() {
    Pipe toProgram{line_, programMaster_, {}};
    Pipe toLine{programMaster_, line_, {}};
    Pipe* pipes[] = {&toProgram, &toLine};
    // The program replied and has not cleared its input since; bytes
    // toward it wait (see Habit).
    bool awaitingClear = false;
    Clock::time_point clearDeadline{};
    // A clear was reported while its reply was still unread.
    bool clearedAhead = false;
    for (;;) {
        const bool holdToProgram = awaitingClear && Clock::now() < clearDeadline;
        pollfd pfds[3];
        pfds[0] = {stopPipe_[0], POLLIN, 0};
        for (int i = 0; i < 2; ++i) {
            Pipe* p = pipes[i];
            if (!p->Holding()) {
                pfds[i + 1] = {p->from, POLLIN, 0};
            } else if (p == &toProgram && holdToProgram) {
                pfds[i + 1] = {-1, 0, 0};  // left out of the wait
            } else {
                pfds[i + 1] = {p->to, POLLOUT, 0};
            }
        }
        const int timeoutMs = toProgram.Holding() && holdToProgram ? MsUntil(clearDeadline) : -1;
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
            if (p == &toProgram) {
                if (hooks_.fromLine) hooks_.fromLine(p->buffer, p->size);
                continue;
            }
            // From the program's terminal, in packet mode: a leading 0 byte
            // before data, or a status byte alone.
            if (p->buffer[0] != TIOCPKT_DATA) {
                const uint8_t status = p->buffer[0];
                p->size = 0;
                if (hooks_.cleared) hooks_.cleared(status);
                if ((status & TIOCPKT_FLUSHREAD) != 0) {
                    int pending = 0;
                    ioctl(programMaster_, FIONREAD, &pending);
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
            if (hooks_.fromProgram) hooks_.fromProgram(p->buffer, p->size);
            if (habit_ == Habit::ClearsInputAfterReply) {
                awaitingClear = !clearedAhead;
                clearedAhead = false;
                clearDeadline = Clock::now() + std::chrono::milliseconds(kClearWaitMs);
            }
        }
    }
}

}  // namespace kv::test
