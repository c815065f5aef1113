#include "serial_com.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "deadline.h"
#include "os.h"
#include "stop_aware_wait.h"
#include "stop_request.h"
#include "text_compare.h"

namespace kv {
namespace {

// After a stop request a write still gets this long to find room, so that
// a block transfer can tell the device that it cancels.
constexpr int kWriteRoomAfterStopMs = 1000;

// Waits until the port has a byte to read, within both limits. True when
// readable; false once a limit passes, on a stop request or an error.
bool WaitReadable(int fd, const Deadline& total, const Deadline& silence) {
    for (;;) {
        const int totalMs = total.RemainingPollMs();
        const int silenceMs = silence.RemainingPollMs();
        const int waitMs = totalMs < 0     ? silenceMs
                           : silenceMs < 0 ? totalMs
                                           : std::min(totalMs, silenceMs);
        short revents = 0;
        switch (WaitFor(fd, POLLIN, waitMs, true, &revents)) {
            case WaitResult::Ready:
                return (revents & POLLIN) != 0;
            case WaitResult::Interrupted:
                continue;
            case WaitResult::TimedOut:
                if (total.Passed() || silence.Passed()) return false;
                continue;
            case WaitResult::Stopped:
            case WaitResult::Failed:
                return false;
        }
    }
}

// The descriptor is non-blocking: a full output queue is waited out. Once a
// stop is requested the wait for room is short.
bool WriteAll(int fd, const uint8_t* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, data + done, count - done);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const bool stopping = StopRequested();
        switch (WaitFor(fd, POLLOUT, stopping ? kWriteRoomAfterStopMs : -1, !stopping)) {
            case WaitResult::Ready:
            case WaitResult::Interrupted:
            case WaitResult::Stopped:
                break;
            case WaitResult::TimedOut:
            case WaitResult::Failed:
                return false;
        }
    }
    return true;
}

bool Drain(int fd) {
    while (tcdrain(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Reads and drops the rest of a reply frame that did not fit the caller's
// buffer, up to the line feed that ends it, so that the next frame read
// starts with the next frame. `previous` is the last byte stored. The rest
// gets the frame read's time limit once more, in all.
void DropRestOfFrame(CSerialCom& port, uint8_t previous, uint32_t timeoutMs) {
    const Deadline deadline(timeoutMs);
    for (;;) {
        const int leftMs = deadline.RemainingPollMs();
        uint8_t byte = 0;
        if (leftMs == 0 ||
            !port.ReadData(&byte, 1, leftMs < 0 ? kNoLimitMs : static_cast<uint32_t>(leftMs)))
            return;
        if (byte == 0x0A && (previous == '>' || previous == '!' || previous == '*')) return;
        previous = byte;
    }
}

speed_t SpeedFor(uint32_t baudRate) {
    switch (baudRate) {
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            return B0;
    }
}

bool IsComName(const std::wstring& name, unsigned& number) {
    if (name.size() < 4) return false;
    if (!EqualsNoCase(std::wstring_view(name).substr(0, 3), L"COM")) return false;
    unsigned n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9' || n > 100000) return false;
        n = n * 10 + static_cast<unsigned>(name[i] - L'0');
    }
    number = n;
    return n >= 1;
}

}  // namespace

std::wstring SerialDevicePath(const std::wstring& portName) {
    if (portName.find(L'/') != std::wstring::npos) return portName;
    unsigned number = 0;
    if (IsComName(portName, number)) return L"/dev/ttyS" + std::to_wstring(number - 1);
    return L"/dev/" + portName;
}

CSerialCom::~CSerialCom() {
    Close();
}

int CSerialCom::Open(const std::wstring& portName) {
    if (fd_ >= 0) return 1;
    const std::string path = ToNarrow(SerialDevicePath(portName));
    // Non-blocking for good: when another program reads the same port, a
    // byte that poll() announced may be gone before read(), and a blocking
    // read would then wait for ever, past every time limit.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        lastErrno_ = errno;
        return 1;
    }
    // Exclusive use: the terminal's own exclusive mode plus an advisory
    // lock, which also holds against privileged users.
    termios tio{};
    if (ioctl(fd, TIOCEXCL) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd, &tio) != 0) {
        lastErrno_ = errno;
        ::close(fd);
        return 1;
    }
    // A terminal starts in cooked mode, which would change binary data.
    // Raw mode keeps the line speed as the driver has it.
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        lastErrno_ = errno;
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        return 1;
    }
    fd_ = fd;
    return 0;
}

bool CSerialCom::ConfigureLine(uint32_t baudRate) {
    termios tio{};
    const speed_t speed = SpeedFor(baudRate);
    bool ok = fd_ >= 0 && speed != B0 && tcgetattr(fd_, &tio) == 0;
    if (ok) {
        cfmakeraw(&tio);
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ok = cfsetispeed(&tio, speed) == 0 && cfsetospeed(&tio, speed) == 0 &&
             tcsetattr(fd_, TCSANOW, &tio) == 0;
    }
    if (!ok) {
        Close();
        return false;
    }
    // DTR and RTS inactive. Lines without modem control (a pseudo-terminal)
    // refuse the request; that is no fault of the line settings.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd_, TIOCMBIC, &lines);
    return true;
}

int CSerialCom::SendFrame(const std::wstring& text) {
    std::string line = ToNarrow(text);
    if (!line.empty() && line[0] == '@') line.push_back('\0');
    line.push_back('\n');
    return WriteRaw(reinterpret_cast<const uint8_t*>(line.data()),
                    static_cast<int32_t>(line.size()));
}

int CSerialCom::WriteRaw(const uint8_t* data, int32_t count) {
    if (fd_ < 0 || count < 0) return 6;
    if (!WriteAll(fd_, data, static_cast<size_t>(count))) return 6;
    TraceWire(trace, "serial", WireDirection::Out, data, count);
    if (!Drain(fd_)) return 6;
    return 0;
}

int CSerialCom::GetFrame(uint8_t* buffer, int32_t capacity, uint32_t timeoutMs) {
    if (fd_ < 0 || capacity <= 0) return 7;
    int32_t i = 0;
    for (;;) {
        // Each byte gets the whole time limit: the frame fails only after
        // `timeoutMs` milliseconds without a byte.
        const Deadline byteDeadline(timeoutMs);
        uint8_t byte = 0;
        for (;;) {
            if (!WaitReadable(fd_, byteDeadline, byteDeadline)) return 7;
            const ssize_t n = ::read(fd_, &byte, 1);
            if (n == 1) break;
            if (n == 0) return 7;  // the line hung up
            if (errno != EINTR && errno != EAGAIN) return 7;
        }
        buffer[i] = byte;
        if (byte == 0x0A && i > 0 &&
            (buffer[i - 1] == '>' || buffer[i - 1] == '!' || buffer[i - 1] == '*')) {
            TraceWire(trace, "serial", WireDirection::In, buffer, i + 1);
            buffer[i] = 0x00;
            return 0;
        }
        if (++i >= capacity) {
            TraceWire(trace, "serial", WireDirection::In, buffer, capacity);
            DropRestOfFrame(*this, byte, timeoutMs);
            return 7;
        }
    }
}

int CSerialCom::WriteData(const uint8_t* data, int32_t count) {
    if (fd_ < 0 || count < 0) return 4;
    if (tcflush(fd_, TCIFLUSH) != 0) return 4;
    if (!WriteAll(fd_, data, static_cast<size_t>(count))) return 4;
    TraceWire(trace, "serial", WireDirection::Out, data, count);
    if (!Drain(fd_)) return 4;
    return 0;
}

bool CSerialCom::ReadData(uint8_t* buffer, int32_t count, uint32_t perByteTimeoutMs) {
    if (fd_ < 0) return false;
    if (count <= 0) return count == 0;
    // One time limit per byte wanted, as one total for the whole read; the
    // same per-byte limit is also the longest silence between two bytes, so
    // a device that stops sending fails the read in that time, not after
    // the whole total.
    const uint64_t total = static_cast<uint64_t>(perByteTimeoutMs) * static_cast<uint64_t>(count);
    const Deadline deadline(total >= kNoLimitMs ? kNoLimitMs : static_cast<uint32_t>(total));
    Deadline silence(perByteTimeoutMs);
    int32_t got = 0;
    while (got < count) {
        if (!WaitReadable(fd_, deadline, silence)) return false;
        const ssize_t n = ::read(fd_, buffer + got, static_cast<size_t>(count - got));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        if (n == 0) return false;
        TraceWire(trace, "serial", WireDirection::In, buffer + got, n);
        got += static_cast<int32_t>(n);
        silence = Deadline(perByteTimeoutMs);
    }
    return true;
}

int32_t CSerialCom::ReadSome(uint8_t* buffer, int32_t capacity, uint32_t timeoutMs) {
    if (fd_ < 0 || capacity <= 0) return 0;
    const Deadline deadline(timeoutMs);
    for (;;) {
        if (!WaitReadable(fd_, deadline, deadline)) return 0;
        const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(capacity));
        if (n > 0) {
            TraceWire(trace, "serial", WireDirection::In, buffer, n);
            return static_cast<int32_t>(n);
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) return 0;
    }
}

void CSerialCom::Close() {
    if (fd_ < 0) return;
    // Leave the port open to the next user, whoever keeps it alive.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace kv
