/*
 * Measures protocol-free copies of an in-memory buffer over a loopback TCP connection or a raw
 * pty, as baselines for the transfers. Every copy goes through Timed, which runs the writing side
 * on a second thread and times the reading side on the calling one. It counts the CPU time of the
 * whole process. The received bytes are then compared with the source outside the timed part.
 * WriteAll and ReadExactly loop over short writes and reads and retry on EINTR, so a chunk size
 * only bounds each call.
 */
#include "raw_copy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace kv::bench {
namespace {

// Each write call of the sending side gets at most this much; WriteChunks cuts the buffer into
// such pieces.
constexpr size_t kWriteChunkBytes = 65536;
// TCP reads take up to 64 KiB, as the direct01 receiver does; pty reads
// take direct01's 1426-byte steps, as a serial port hands out little at once.
constexpr size_t kTcpReadBytes = 65536;
constexpr size_t kPtyReadBytes = 1426;
constexpr size_t kBlockDataBytes = 1024;
// A frame is 1029 bytes: three header bytes, 1024 data bytes, and two trailing bytes that stay
// zero here.
constexpr size_t kBlockFrameBytes = 1029;
constexpr uint8_t kAck = 0x06;

// Returns false on a write error or a zero-byte write; whatever was written before that stays
// written.
bool WriteAll(int fd, const uint8_t* data, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        // A zero return would loop forever, so it fails too.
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
        // A zero read is end of file: the other end closed before count bytes came, so this fails
        // instead of spinning.
        if (n <= 0) return false;
        buffer += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Times `receive` in this thread while `send` runs in another.
template <typename Send, typename Receive>
void Timed(Result& result, Send send, Receive receive) {
    // ProcessCpuSeconds counts the whole process, so both threads' CPU time lands in hostCpu.
    const double cpu0 = ProcessCpuSeconds();
    const double t0 = NowSeconds();
    bool sent = false;
    // sent is written by the sender thread and read only after join, which orders the write before
    // the read.
    std::thread sender([&] { sent = send(); });
    const bool received = receive();
    sender.join();
    // The clock stops after join, so the time covers both sides having finished.
    result.seconds = NowSeconds() - t0;
    result.hostCpu = ProcessCpuSeconds() - cpu0;
    result.ok = sent && received;
    if (!result.ok) result.failure = "the copy broke off";
}

bool WriteChunks(int fd, const std::vector<uint8_t>& data) {
    // Example: 150000 bytes go as 65536, 65536 and 18928.
    for (size_t done = 0; done < data.size(); done += kWriteChunkBytes) {
        const size_t n = std::min(kWriteChunkBytes, data.size() - done);
        if (!WriteAll(fd, data.data() + done, n)) return false;
    }
    return true;
}

void StreamCopy(int writeFd, int readFd, const std::vector<uint8_t>& data, size_t readBytes,
                Result& result) {
    // The copy is sized to the source, so the reader stops after exactly data.size() bytes and
    // never waits for the writer to close.
    std::vector<uint8_t> copy(data.size());
    Timed(
        result, [&] { return WriteChunks(writeFd, data); },
        [&] { return ReadExactly(readFd, copy.data(), copy.size(), readBytes); });
    // The comparison runs only after a clean copy and outside the timed part.
    if (result.ok && copy != data) {
        result.ok = false;
        result.failure = "the bytes arrived changed";
    }
}

// A loopback connection: `writer` connected to `reader`. False when none.
bool LoopbackPair(int& writer, int& reader) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    writer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    reader = -1;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // On loopback, connect completes against the listen backlog before accept, so one thread
        // can do both.
        reader = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    close(listener);
    // The listener is already closed, and on a failed step the writer is closed here, so on false
    // the caller has nothing to close.
    if (reader < 0) {
        close(writer);
        return false;
    }
    // As the host's command connection is set up.
    const int on = 1;
    // Nagle's delay is turned off on the writing end only.
    setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

bool OpenRawPty(int& master, int& slave) {
    termios raw{};
    cfmakeraw(&raw);
    // A read blocks until at least one byte is there and then returns what is ready, with no
    // timer.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return openpty(&master, &slave, nullptr, &raw, nullptr) == 0;
}

}  // namespace

void RawTcpCopy(const std::vector<uint8_t>& data, Result& result) {
    result.size = result.bytes = data.size();
    int writer = -1;
    int reader = -1;
    if (!LoopbackPair(writer, reader)) {
        result.failure = "no loopback connection";
        return;
    }
    // Reads here take up to 64 KiB per call.
    StreamCopy(writer, reader, data, kTcpReadBytes, result);
    close(reader);
    close(writer);
}

void TcpCopyToFile(const std::vector<uint8_t>& data, const std::string& path, Result& result) {
    result.size = result.bytes = data.size();
    int writer = -1;
    int reader = -1;
    if (!LoopbackPair(writer, reader)) {
        result.failure = "no loopback connection";
        return;
    }
    // O_TRUNC and mode 0600 make the file anew, readable by the owner only, on each call.
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<uint8_t> buffer(kTcpReadBytes);
    Timed(
        result, [&] { return WriteChunks(writer, data); },
        [&] {
            // Each chunk is written to the file before the next read, so the disk write lies
            // inside the timed receive; left caps the last read so no byte past data.size() is
            // asked for.
            for (size_t left = data.size(); left > 0;) {
                const ssize_t n = read(reader, buffer.data(), std::min(left, buffer.size()));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0 || !WriteAll(file, buffer.data(), static_cast<size_t>(n))) return false;
                left -= static_cast<size_t>(n);
            }
            // Closing the file is timed, and a failed close fails the copy.
            return close(file) == 0;
        });
    close(reader);
    close(writer);
    if (result.ok) {
        // The file is read back and compared after the timing.
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> copy{std::istreambuf_iterator<char>(in), {}};
        if (copy != data) {
            result.ok = false;
            result.failure = "the bytes arrived changed";
        }
    }
    // The file is removed whether the copy succeeded or not.
    unlink(path.c_str());
}

void RawPtyStream(const std::vector<uint8_t>& data, Result& result) {
    result.size = result.bytes = data.size();
    int master = -1;
    int slave = -1;
    if (!OpenRawPty(master, slave)) {
        result.failure = "openpty";
        return;
    }
    // The slave is written and the master is read in 1426-byte steps.
    StreamCopy(slave, master, data, kPtyReadBytes, result);
    close(master);
    close(slave);
}

void RawPtyBlocks(const std::vector<uint8_t>& data, Result& result) {
    // Rounds up: 2500 bytes make 3 blocks, the last carrying 452 data bytes in a full 1029-byte
    // frame; empty data makes no blocks.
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
            // Only byte 0 is set and the rest start at zero; each block's data is copied from byte
            // 3 on, and the frame always goes out whole.
            uint8_t frame[kBlockFrameBytes] = {0x02};
            for (size_t i = 0; i < blocks; ++i) {
                const size_t offset = i * kBlockDataBytes;
                const size_t n = std::min(kBlockDataBytes, data.size() - offset);
                std::memcpy(frame + 3, data.data() + offset, n);
                uint8_t reply = 0;
                // The sender waits for the one-byte reply before the next block, so each block
                // costs a full round trip through the pty.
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
                // The reader takes each whole frame and answers kAck without looking at it; no
                // content is compared in this row.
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
