/*
 * Plays the device end of a pseudo-terminal for the fuzz targets: the constructor opens a raw pty,
 * OpenHost points the engine at its slave, and Start splits the input into pieces and launches
 * Play on its own thread. Play writes each released piece to the master, collects what the host
 * writes into host_, and hangs up after the last piece. Finish joins that thread before host_ is
 * returned, so host_ is only read once Play has stopped.
 */
#include "fuzz_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "qz_cli.h"

namespace kv::fuzz {
namespace {

// The line is quiet when the host's input queue stayed empty and the host
// wrote nothing for this many checks in a row, kCheckNs apart (a pty moves
// bytes to the slave's queue through a work queue, so one empty look is not
// enough).
constexpr int kQuietChecks = 4;
constexpr long kCheckNs = 250000;

}  // namespace

// A slave descriptor stays open here so PendingForHost can ask the slave's queue how many bytes
// the host has not yet read.
FuzzLine::FuzzLine() {
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slaveKeeper_, name, &raw, nullptr) != 0) {
        perror("openpty");
        std::abort();
    }
    slavePath_ = name;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slaveKeeper_, F_SETFD, FD_CLOEXEC);
    // Non-blocking, so the drain loop in Play stops when nothing is left instead of waiting.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

FuzzLine::~FuzzLine() {
    Finish();
    if (master_ >= 0) close(master_);
    if (slaveKeeper_ >= 0) close(slaveKeeper_);
}

int FuzzLine::OpenHost(CQZ_CLI& c, bool usb) const {
    const std::wstring path(slavePath_.begin(), slavePath_.end());
    return usb ? c.OpenCommPort(L"USB", path.c_str())
               : c.OpenCommPort(L"COM", (path + L",115200").c_str());
}

// Calling Start again while Play is still running would assign to a joinable std::thread and
// terminate the program, so Finish must come between two Starts.
void FuzzLine::Start(const uint8_t* input, size_t count) {
    device_.clear();
    pieceEnds_.clear();
    size_t i = 0;
    while (i < count) {
        size_t length = input[i++];
        // Only the low three bits of the second byte count: bytes 0x05 0x01 give 5 | 1 << 8 = 261.
        // A lone trailing length byte is clamped to 0 and adds an empty piece.
        if (i < count) length |= static_cast<size_t>(input[i++] & 0x07) << 8;
        length = std::min(length, count - i);
        device_.insert(device_.end(), input + i, input + i + length);
        pieceEnds_.push_back(device_.size());
        i += length;
    }
    host_.clear();
    stop_ = false;
    player_ = std::thread([this] { Play(); });
}

Bytes FuzzLine::Finish() {
    stop_ = true;
    if (player_.joinable()) player_.join();
    return host_;
}

size_t FuzzLine::PendingForHost() const {
    int pending = 0;
    if (ioctl(slaveKeeper_, FIONREAD, &pending) != 0) return 0;
    return static_cast<size_t>(std::max(pending, 0));
}

void FuzzLine::Play() {
    size_t written = 0;  // device bytes written so far
    // The first piece is released at once; each later one waits for a quiet line.
    size_t released = pieceEnds_.empty() ? 0 : pieceEnds_[0];
    size_t nextPiece = 1;
    int quietChecks = 0;
    while (!stop_ && master_ >= 0) {
        const bool toWrite = written < released;
        pollfd pfd{master_, static_cast<short>(POLLIN | (toWrite ? POLLOUT : 0)), 0};
        const timespec wait{0, kCheckNs};
        ppoll(&pfd, 1, &wait, nullptr);
        bool hostWrote = false;
        if (pfd.revents & POLLIN) {
            uint8_t buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) {
                host_.insert(host_.end(), buf, buf + n);
                hostWrote = true;
            }
        }
        if (toWrite) {
            if (pfd.revents & POLLOUT) {
                const ssize_t n = write(master_, device_.data() + written, released - written);
                if (n > 0) written += static_cast<size_t>(n);
            }
            // Resetting here means the quiet count only starts once a piece is fully written.
            quietChecks = 0;
            continue;
        }
        // At kCheckNs apart, four quiet checks take about 1 ms.
        quietChecks = (!hostWrote && PendingForHost() == 0) ? quietChecks + 1 : 0;
        if (quietChecks < kQuietChecks) continue;
        quietChecks = 0;
        if (nextPiece < pieceEnds_.size()) {
            released = pieceEnds_[nextPiece++];
            continue;
        }
        // Every piece is read: keep what the host wrote, then hang up.
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0) host_.insert(host_.end(), buf, buf + n);
        // Closing the master is the hang-up; master_ = -1 also ends the loop.
        close(master_);
        master_ = -1;
    }
}

const std::string& ScratchDir() {
    static const std::string dir = [] {
        char templ[] = "/tmp/kv_fuzz_XXXXXX";
        const char* made = mkdtemp(templ);
        if (made == nullptr) {
            perror("mkdtemp");
            std::abort();
        }
        std::string path = made;
        // A static, because the atexit callback cannot capture a local.
        static std::string removeAtExit;
        removeAtExit = path;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        return path;
    }();
    return dir;
}

Bytes ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Contains(const Bytes& haystack, const uint8_t* needle, size_t count) {
    // An empty needle always counts as found.
    if (count == 0) return true;
    return std::search(haystack.begin(), haystack.end(), needle, needle + count) != haystack.end();
}

}  // namespace kv::fuzz
