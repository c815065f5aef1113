/*
 * Times the host's YMODEM sender against a receiver that only acknowledges, over a
 * pseudo-terminal. The host opens the slave path as a COM port at 115200 and sends the source file
 * under a fixed name. Meanwhile BareReceiver answers on the master side in another thread. The row
 * passes when the send returns 0 and the receiver has seen the empty block 0 that closes the
 * batch. Host CPU is the calling thread's own time, since the sender runs there.
 */
#include "bare_ymodem_peer.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "os.h"
#include "qz_cli.h"

namespace kv::bench {
namespace {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kCrcRequest = 'C';

bool ReadExactly(int fd, uint8_t* buffer, size_t count) {
    while (count > 0) {
        const ssize_t n = read(fd, buffer, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool Put(int fd, uint8_t byte) {
    return write(fd, &byte, 1) == 1;
}

// The receiving side: "C", block 0, ACK "C", data blocks ACKed, EOT ACKed
// "C", the empty block 0 ACKed. Block contents are not looked at.
bool BareReceiver(int master) {
    // Room for the largest block: the start byte plus 1028 more.
    uint8_t frame[1029];
    bool afterEot = false;
    if (!Put(master, kCrcRequest)) return false;
    for (bool header = true;;) {
        if (!ReadExactly(master, frame, 1)) return false;
        if (frame[0] == kEot) {
            if (!Put(master, kAck) || !Put(master, kCrcRequest)) return false;
            afterEot = header = true;
            continue;
        }
        // After an SOH come 132 bytes, 128 of data plus 2 block-number bytes and 2 CRC bytes;
        // after an STX come 1028, that is 1024 plus 4. Any other start byte ends the receiver with
        // a failure.
        const size_t body = frame[0] == kSoh ? 132 : frame[0] == kStx ? 1028 : 0;
        if (body == 0 || !ReadExactly(master, frame + 1, body) || !Put(master, kAck)) return false;
        // The first block after EOT is the empty block 0 that ends the batch, so it is
        // acknowledged with no "C" after it.
        if (header && afterEot) return true;  // the end of the batch
        if (header && !Put(master, kCrcRequest)) return false;
        header = false;
    }
}

}  // namespace

void YmodemSendToBarePeer(const std::string& sourceFile, uint64_t bytes, Result& result) {
    result.size = result.bytes = bytes;
    termios raw{};
    // Raw mode stops the terminal from translating or echoing bytes, so blocks pass through
    // unchanged.
    cfmakeraw(&raw);
    int master = -1;
    int slave = -1;
    char path[256] = {};
    if (openpty(&master, &slave, path, &raw, nullptr) != 0) {
        result.failure = "openpty";
        return;
    }
    {
        CQZ_CLI c;
        if (c.OpenCommPort(L"COM", (ToWide(path) + L",115200").c_str()) != 0 ||
            !c.file.OpenRead(ToWide(sourceFile), CLocalFile::Share::DenyWrite)) {
            result.failure = "cannot open the pty or the file";
        } else {
            c.totalSize = static_cast<uint32_t>(bytes);
            c.fileName = L"data.bin";
            // Thread time rather than process time, so the receiver thread's work is not counted
            // against the host.
            const double cpu0 = ThreadCpuSeconds();
            const double t0 = NowSeconds();
            bool received = false;
            std::thread peer([&] {
                received = BareReceiver(master);
                result.peerCpu = ThreadCpuSeconds();
            });
            const int code = c.YmodemSend();
            result.hostCpu = ThreadCpuSeconds() - cpu0;
            peer.join();
            result.seconds = NowSeconds() - t0;
            result.ok = code == 0 && received;
            if (!result.ok) result.failure = "result code " + std::to_string(code);
        }
    }
    close(master);
    close(slave);
}

}  // namespace kv::bench
