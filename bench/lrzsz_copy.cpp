#include "lrzsz_copy.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bench_files.h"
#include "child_process.h"

namespace kv::bench {
namespace {

using Clock = std::chrono::steady_clock;

// rb clears its input right after each reply it writes. On a real line the
// next block is still on the wire then; through a bare relay it could come
// first and be cleared away, which costs rb a time-out. So bytes toward rb
// wait until it has cleared (packet mode reports that), or this long.
constexpr int kClearWaitMs = 1000;
constexpr int kBaseTimeoutMs = 60000;
constexpr uint64_t kSlowestBytesPerSecond = 100000;

struct Pipe {
    int from;
    int to;
    uint8_t buffer[4096];
    size_t size = 0;
    size_t sent = 0;
    bool Holding() const { return sent < size; }
};

// When the file's data blocks began and ended on their way to rb: the
// first 1024-byte block (STX), and EOT.
struct DataPhase {
    double firstBlock = 0;
    double endOfFile = 0;
};
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEot = 0x04;

int MsUntil(Clock::time_point t) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Copies between sb's master and rb's master (in packet mode) until
// `stopFd` becomes readable.
void Relay(int sbMaster, int rbMaster, int stopFd, DataPhase& phase) {
    Pipe toRb{sbMaster, rbMaster, {}};
    Pipe toSb{rbMaster, sbMaster, {}};
    Pipe* pipes[] = {&toRb, &toSb};
    bool awaitingClear = false;
    bool clearedAhead = false;  // a clear came while rb's reply was unread
    Clock::time_point clearDeadline{};
    for (;;) {
        const bool hold = awaitingClear && Clock::now() < clearDeadline;
        pollfd pfds[3];
        pfds[0] = {stopFd, POLLIN, 0};
        for (int i = 0; i < 2; ++i) {
            Pipe* p = pipes[i];
            if (!p->Holding()) {
                pfds[i + 1] = {p->from, POLLIN, 0};
            } else if (p == &toRb && hold) {
                pfds[i + 1] = {-1, 0, 0};
            } else {
                pfds[i + 1] = {p->to, POLLOUT, 0};
            }
        }
        const int timeoutMs = toRb.Holding() && hold ? MsUntil(clearDeadline) : -1;
        if (poll(pfds, 3, timeoutMs) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (pfds[0].revents != 0) return;
        for (int i = 0; i < 2; ++i) {
            Pipe* p = pipes[i];
            const short revents = pfds[i + 1].revents;
            if ((revents & (POLLIN | POLLOUT)) == 0) continue;
            if (p->Holding()) {
                const ssize_t w = write(p->to, p->buffer + p->sent, p->size - p->sent);
                if (w > 0) p->sent += static_cast<size_t>(w);
                continue;
            }
            const ssize_t r = read(p->from, p->buffer, sizeof p->buffer);
            if (r <= 0) continue;
            p->size = static_cast<size_t>(r);
            p->sent = 0;
            if (p == &toRb) {
                // Blocks arrive whole here: sb waits for an answer to each.
                if (phase.firstBlock == 0 && p->buffer[0] == kStx) phase.firstBlock = NowSeconds();
                if (phase.endOfFile == 0 && r == 1 && p->buffer[0] == kEot) {
                    phase.endOfFile = NowSeconds();
                }
                continue;
            }
            // From rb's terminal in packet mode: 0 before data, or a status
            // byte alone.
            if (p->buffer[0] != TIOCPKT_DATA) {
                p->size = 0;
                if ((p->buffer[0] & TIOCPKT_FLUSHREAD) != 0) {
                    int pending = 0;
                    ioctl(rbMaster, FIONREAD, &pending);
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
            awaitingClear = !clearedAhead;
            clearedAhead = false;
            clearDeadline = Clock::now() + std::chrono::milliseconds(kClearWaitMs);
        }
    }
}

}  // namespace

bool LrzszAvailable() {
    return access(kLrzszSb, X_OK) == 0 && access(kLrzszRb, X_OK) == 0;
}

void LrzszCopy(const std::string& workDir, const std::string& sourceFile, uint64_t bytes,
               Result& result, Result& dataPhase) {
    namespace fs = std::filesystem;
    result.size = result.bytes = bytes;
    const std::string dir = MakeDir(workDir, "lrzsz");
    termios raw{};
    cfmakeraw(&raw);
    int sbMaster = -1, sbSlave = -1, rbMaster = -1, rbSlave = -1;
    int stop[2] = {-1, -1};
    if (openpty(&sbMaster, &sbSlave, nullptr, &raw, nullptr) != 0 ||
        openpty(&rbMaster, &rbSlave, nullptr, &raw, nullptr) != 0 || pipe2(stop, O_CLOEXEC) != 0) {
        result.failure = "openpty";
        return;
    }
    for (int fd : {sbMaster, sbSlave, rbMaster, rbSlave}) fcntl(fd, F_SETFD, FD_CLOEXEC);
    for (int fd : {sbMaster, rbMaster}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int on = 1;
    ioctl(rbMaster, TIOCPKT, &on);

    const fs::path source(sourceFile);
    ChildProcess sb;
    ChildProcess rb;
    ChildProcess::Io sbIo{sbSlave, sbSlave, dir + "/sb.log", source.parent_path().string()};
    ChildProcess::Io rbIo{rbSlave, rbSlave, dir + "/rb.log", dir};
    const double t0 = NowSeconds();
    const bool started =
        rb.Start({kLrzszRb}, rbIo) && sb.Start({kLrzszSb, "-k", source.filename().string()}, sbIo);
    DataPhase phase;
    std::thread relay([&] { Relay(sbMaster, rbMaster, stop[0], phase); });
    const auto limitMs = static_cast<int>(kBaseTimeoutMs + bytes * 1000 / kSlowestBytesPerSecond);
    const bool ended = started && rb.Wait(limitMs);
    result.seconds = NowSeconds() - t0;
    sb.Stop();
    rb.Stop();
    const char byte = 1;
    (void)!write(stop[1], &byte, 1);
    relay.join();
    for (int fd : {sbMaster, sbSlave, rbMaster, rbSlave, stop[0], stop[1]}) close(fd);

    dataPhase.size = dataPhase.bytes = bytes;
    dataPhase.seconds = phase.endOfFile - phase.firstBlock;
    dataPhase.hostCpu = -1;
    result.hostCpu = sb.cpuSeconds();
    result.peerCpu = rb.cpuSeconds();
    if (!started) {
        result.failure = "cannot start lrzsz";
    } else if (!ended || rb.exitStatus() != 0) {
        result.failure = "rb did not finish (see " + dir + ")";
    } else if (!SameContent(sourceFile, dir + "/" + source.filename().string())) {
        result.failure = "the bytes arrived changed";
    } else {
        result.ok = true;
        dataPhase.ok = phase.firstBlock > 0 && phase.endOfFile > phase.firstBlock;
        if (!dataPhase.ok) dataPhase.failure = "the data blocks were not seen";
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
}

}  // namespace kv::bench
