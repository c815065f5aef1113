/*
 * Gives the test the device end of a raw pseudo-terminal whose slave the host opens as its port.
 * Writes loop until every byte is out or the line is hung up. Each read waits with poll() against
 * one deadline, so no call blocks past its limit; ReadByte, ReadLine and ReadUntilSilent are all
 * built on Read. The constructor also keeps its own slave descriptor open, so the line stays up
 * while the host closes and reopens its port; HangUp closes only the master.
 */
#include "block_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <stdexcept>

#include "qz_cli.h"

namespace kv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps a passed deadline to 0, because poll() treats a negative timeout as waiting forever.
int RemainingMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

BlockLine::BlockLine() {
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    // The raw terminal settings go in at creation, so binary block bytes pass without echo or
    // line-ending translation.
    if (openpty(&master_, &slaveKeeper_, name, &raw, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    slavePath_ = name;
    // Close-on-exec keeps child processes from inheriting the descriptors and holding the line
    // open.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slaveKeeper_, F_SETFD, FD_CLOEXEC);
}

BlockLine::~BlockLine() {
    HangUp();
    if (slaveKeeper_ >= 0) close(slaveKeeper_);
}

int BlockLine::OpenHost(CQZ_CLI& c, bool usb) const {
    const std::wstring path(slavePath_.begin(), slavePath_.end());
    return usb ? c.OpenCommPort(L"USB", path.c_str())
               : c.OpenCommPort(L"COM", (path + L",115200").c_str());
}

void BlockLine::Write(const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    // Repeats on partial writes; stops early once HangUp has set master_ to -1.
    while (done < count && master_ >= 0) {
        const ssize_t n = ::write(master_, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the host side is gone; the test sees it in the results
        }
        done += static_cast<size_t>(n);
    }
}

Bytes BlockLine::Read(size_t count, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes out;
    while (out.size() < count && master_ >= 0) {
        pollfd pfd{master_, POLLIN, 0};
        const int r = poll(&pfd, 1, RemainingMs(end));
        if (r < 0 && errno == EINTR) continue;
        // Ends on timeout, on a poll error, or on a hang-up reported without readable data.
        if (r <= 0 || (pfd.revents & POLLIN) == 0) break;
        uint8_t buf[8192];
        // Asks only for the bytes still wanted, so anything beyond `count` stays queued for the
        // next call.
        const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

int BlockLine::ReadByte(int timeoutMs) {
    const Bytes b = Read(1, timeoutMs);
    return b.empty() ? -1 : b[0];
}

std::string BlockLine::ReadLine(int timeoutMs) {
    // One deadline covers the whole line, not each byte.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    for (;;) {
        const int b = ReadByte(RemainingMs(end));
        if (b < 0) return line;
        line.push_back(static_cast<char>(b));
        if (b == '\n') return line;
    }
}

// Ends only after a full `silenceMs` with no byte, so a host that keeps sending keeps this loop
// going.
Bytes BlockLine::ReadUntilSilent(int silenceMs) {
    Bytes out;
    for (;;) {
        const Bytes more = Read(4096, silenceMs);
        if (more.empty()) return out;
        out.insert(out.end(), more.begin(), more.end());
    }
}

void BlockLine::HangUp() {
    // Safe to call twice; the second call finds master_ at -1.
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
}

}  // namespace kv::test
