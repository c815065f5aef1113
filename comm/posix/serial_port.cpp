#include "serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "os.h"
#include "stop_aware_wait.h"
#include "stop_request.h"
#include "text_compare.h"

namespace kv {
namespace {

// After a stop request a write still gets this long to find room, so that
// a block transfer can tell the device that it cancels.
constexpr int kWriteRoomAfterStopMs = 1000;

int Fd(NativeHandle port) {
    return static_cast<int>(port);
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

// Closes `fd` after a failed step, keeping that step's error.
void CloseKeepingError(int fd) {
    const int error = errno;
    ioctl(fd, TIOCNXCL);
    ::close(fd);
    errno = error;
}

}  // namespace

std::wstring SerialDevicePath(const std::wstring& portName) {
    if (portName.find(L'/') != std::wstring::npos) return portName;
    unsigned number = 0;
    if (IsComName(portName, number)) return L"/dev/ttyS" + std::to_wstring(number - 1);
    return L"/dev/" + portName;
}

NativeHandle SerialOpen(const std::wstring& portName) {
    const std::string path = ToNarrow(SerialDevicePath(portName));
    // Non-blocking for good: when another program reads the same port, a
    // byte that poll() announced may be gone before read(), and a blocking
    // read would then wait for ever, past every time limit.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return kNoHandle;
    // Exclusive use: the terminal's own exclusive mode plus an advisory
    // lock, which also holds against privileged users.
    termios tio{};
    if (ioctl(fd, TIOCEXCL) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd, &tio) != 0) {
        CloseKeepingError(fd);
        return kNoHandle;
    }
    // A terminal starts in cooked mode, which would change binary data.
    // Raw mode keeps the line speed as the driver has it.
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        CloseKeepingError(fd);
        return kNoHandle;
    }
    return fd;
}

bool SerialConfigure(NativeHandle port, uint32_t baudRate) {
    termios tio{};
    const speed_t speed = SpeedFor(baudRate);
    if (speed == B0) {
        errno = EINVAL;
        return false;
    }
    if (tcgetattr(Fd(port), &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 ||
        tcsetattr(Fd(port), TCSANOW, &tio) != 0)
        return false;
    // DTR and RTS inactive. Lines without modem control (a pseudo-terminal)
    // refuse the request; that is no fault of the line settings.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(Fd(port), TIOCMBIC, &lines);
    return true;
}

int32_t SerialReadSome(NativeHandle port, uint8_t* buffer, int32_t capacity, int waitMs) {
    short revents = 0;
    switch (WaitFor(Fd(port), POLLIN, waitMs, true, &revents)) {
        case WaitResult::Ready:
            break;
        case WaitResult::TimedOut:
        case WaitResult::Interrupted:
        case WaitResult::Stopped:
            return 0;
        case WaitResult::Failed:
            return -1;
    }
    if ((revents & POLLIN) == 0) {
        errno = EIO;  // hung up or failed, with nothing left to read
        return -1;
    }
    const ssize_t n = ::read(Fd(port), buffer, static_cast<size_t>(capacity));
    if (n > 0) return static_cast<int32_t>(n);
    if (n == 0) {
        errno = EIO;  // the line hung up
        return -1;
    }
    // Another reader may have taken the byte that poll() announced.
    return errno == EINTR || errno == EAGAIN ? 0 : -1;
}

bool SerialWriteAll(NativeHandle port, const uint8_t* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(Fd(port), data + done, count - done);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // The descriptor is non-blocking: a full output queue is waited
        // out. Once a stop is requested the wait for room is short.
        const bool stopping = StopRequested();
        switch (WaitFor(Fd(port), POLLOUT, stopping ? kWriteRoomAfterStopMs : -1, !stopping)) {
            case WaitResult::Ready:
            case WaitResult::Interrupted:
            case WaitResult::Stopped:
                break;
            case WaitResult::TimedOut:
                errno = ETIMEDOUT;
                return false;
            case WaitResult::Failed:
                return false;
        }
    }
    return true;
}

bool SerialDrain(NativeHandle port) {
    while (tcdrain(Fd(port)) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool SerialFlushInput(NativeHandle port) {
    return tcflush(Fd(port), TCIFLUSH) == 0;
}

void SerialClose(NativeHandle port) {
    if (port == kNoHandle) return;
    // Leave the port open to the next user, whoever keeps it alive.
    ioctl(Fd(port), TIOCNXCL);
    ::close(Fd(port));
}

}  // namespace kv
