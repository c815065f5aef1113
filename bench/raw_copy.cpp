#include "raw_copy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace kv::bench {
namespace {

constexpr size_t kWriteChunkBytes = 65536;
constexpr size_t kReadChunkBytes = 1426;
constexpr size_t kBlockDataBytes = 1024;
constexpr size_t kBlockFrameBytes = 1029;
constexpr uint8_t kAck = 0x06;

bool WriteAll(int fd, const uint8_t* data, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly `count` bytes, at most `most` per read call.
bool ReadExactly(int fd, uint8_t* buffer, size_t count, size_t most) {
    while (count > 0) {
        const ssize_t n = read(fd, buffer, std::min(count, most));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Times `receive` in this thread while `send` runs in another.
template <typename Send, typename Receive>
void Timed(Result& result, Send send, Receive receive) {
    const double cpu0 = ProcessCpuSeconds();
    const double t0 = NowSeconds();
    bool sent = false;
    std::thread sender([&] { sent = send(); });
    const bool received = receive();
    sender.join();
    result.seconds = NowSeconds() - t0;
    result.hostCpu = ProcessCpuSeconds() - cpu0;
    result.ok = sent && received;
    if (!result.ok) result.failure = "the copy broke off";
}

void StreamCopy(int writeFd, int readFd, const std::vector<uint8_t>& data, Result& result) {
    std::vector<uint8_t> copy(data.size());
    Timed(
        result,
        [&] {
            for (size_t done = 0; done < data.size(); done += kWriteChunkBytes) {
                const size_t n = std::min(kWriteChunkBytes, data.size() - done);
                if (!WriteAll(writeFd, data.data() + done, n)) return false;
            }
            return true;
        },
        [&] { return ReadExactly(readFd, copy.data(), copy.size(), kReadChunkBytes); });
    if (result.ok && copy != data) {
        result.ok = false;
        result.failure = "the bytes arrived changed";
    }
}

bool OpenRawPty(int& master, int& slave) {
    termios raw{};
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return openpty(&master, &slave, nullptr, &raw, nullptr) == 0;
}

}  // namespace

void RawTcpCopy(const std::vector<uint8_t>& data, Result& result) {
    result.size = result.bytes = data.size();
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int writer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int reader = -1;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        reader = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (reader < 0) {
        result.failure = "no loopback connection";
    } else {
        // As the host's command connection is set up.
        const int on = 1;
        setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        StreamCopy(writer, reader, data, result);
        close(reader);
    }
    close(writer);
    close(listener);
}

void RawPtyStream(const std::vector<uint8_t>& data, Result& result) {
    result.size = result.bytes = data.size();
    int master = -1;
    int slave = -1;
    if (!OpenRawPty(master, slave)) {
        result.failure = "openpty";
        return;
    }
    StreamCopy(slave, master, data, result);
    close(master);
    close(slave);
}

void RawPtyBlocks(const std::vector<uint8_t>& data, Result& result) {
    const size_t blocks = (data.size() + kBlockDataBytes - 1) / kBlockDataBytes;
    result.size = result.bytes = data.size();
    int master = -1;
    int slave = -1;
    if (!OpenRawPty(master, slave)) {
        result.failure = "openpty";
        return;
    }
    Timed(
        result,
        [&] {
            uint8_t frame[kBlockFrameBytes] = {0x02};
            for (size_t i = 0; i < blocks; ++i) {
                const size_t offset = i * kBlockDataBytes;
                const size_t n = std::min(kBlockDataBytes, data.size() - offset);
                std::memcpy(frame + 3, data.data() + offset, n);
                uint8_t reply = 0;
                if (!WriteAll(slave, frame, sizeof frame) || !ReadExactly(slave, &reply, 1, 1) ||
                    reply != kAck) {
                    return false;
                }
            }
            return true;
        },
        [&] {
            uint8_t frame[kBlockFrameBytes];
            for (size_t i = 0; i < blocks; ++i) {
                if (!ReadExactly(master, frame, sizeof frame, sizeof frame) ||
                    !WriteAll(master, &kAck, 1)) {
                    return false;
                }
            }
            return true;
        });
    close(master);
    close(slave);
}

}  // namespace kv::bench
