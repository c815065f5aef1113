/*
 * Times the host's direct01 send and receive against a bare device thread over TCP loopback.
 * Direct01ToBarePeer listens on a port the system picks and connects a CQZ_CLI to it as a LAN
 * port. It accepts the other end and runs TakeFile or GiveFile on a thread while the host engine
 * runs on the calling thread. The wall time covers both sides, and the host CPU is the process's
 * CPU less the peer thread's. A send passes when the peer's CRC equals zlib's; a receive passes
 * when the scratch file equals the source.
 */
#include "bare_direct01_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench_files.h"
#include "crc32.h"
#include "os.h"
#include "qz_cli.h"

namespace kv::bench {
namespace {

// Largest piece the peer asks recv for or hands to send at once.
constexpr size_t kChunkBytes = 65536;

bool SendAll(int fd, const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0) {
        // MSG_NOSIGNAL stops a closed connection from raising SIGPIPE, so the failure comes back
        // as a non-positive result and ends the loop.
        const ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Reads one control line ("@..." up to its line feed); its text.
bool ReadLine(int fd, std::string& line) {
    line.clear();
    for (;;) {
        char c = 0;
        // One byte per recv, so that nothing after the line feed, such as file bytes, is taken
        // from the socket.
        const ssize_t n = recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
}

bool Reply(int fd, uint32_t number) {
    char text[16];
    // The reply is "=", eight lowercase hex digits, ">" and a line feed. For example, 255 gives
    // "=000000ff>\n", which is 11 bytes.
    const int n = std::snprintf(text, sizeof text, "=%08x>\n", number);
    return SendAll(fd, text, static_cast<size_t>(n));
}

uint32_t ZlibCrc32(const uint8_t* data, size_t count) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(count)));
}

// Device side of a host send: "@hLLLLLLLL" -> "OK>", the bytes -> CRC.
// The CRC runs with the quickest code there is here, so that the peer
// bounds the host as little as it can; `crc` is checked against zlib's
// afterwards, outside the timed part.
bool TakeFile(int fd, uint32_t& crc) {
    std::string line;
    if (!ReadLine(fd, line) || line.rfind("@h", 0) != 0) return false;
    // The length is read as hex after "@h"; "@h00000400" gives 1024. Text that is not hex gives 0,
    // and then no bytes are taken.
    const uint32_t length = static_cast<uint32_t>(std::strtoul(line.c_str() + 2, nullptr, 16));
    if (!SendAll(fd, "OK>\n", 4)) return false;
    std::vector<uint8_t> chunk(kChunkBytes);
    uint32_t reg = kCrc32Initial;
    for (uint32_t done = 0; done < length;) {
        // Each recv asks for no more than remains, so bytes sent after the file stay in the
        // socket.
        const ssize_t n = recv(fd, chunk.data(), std::min<size_t>(kChunkBytes, length - done), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        reg = Crc32Update(reg, chunk.data(), static_cast<size_t>(n));
        done += static_cast<uint32_t>(n);
    }
    // The register starts at kCrc32Initial and is inverted at the end; that value is both the
    // reply and the figure checked against zlib.
    crc = ~reg;
    return Reply(fd, crc);
}

// Device side of a host receive: "@" -> length, "@" -> the bytes, "@" ->
// CRC, which a device knows of its stored file beforehand.
bool GiveFile(int fd, const std::vector<uint8_t>& data, uint32_t crc) {
    std::string line;
    // Each of the three "@" lines is read whole, but its text is never checked.
    if (!ReadLine(fd, line) || !Reply(fd, static_cast<uint32_t>(data.size()))) return false;
    if (!ReadLine(fd, line)) return false;
    for (size_t done = 0; done < data.size(); done += kChunkBytes) {
        if (!SendAll(fd, data.data() + done, std::min(kChunkBytes, data.size() - done))) {
            return false;
        }
    }
    return ReadLine(fd, line) && Reply(fd, crc);
}

}  // namespace

void Direct01ToBarePeer(bool send, const std::string& sourceFile, const std::vector<uint8_t>& data,
                        const std::string& scratchFile, Result& result) {
    // Set first, so that a row that fails still shows its size.
    result.size = result.bytes = data.size();
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets bind choose a free port, and getsockname then reads it back for the host's
    // address text.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        result.failure = "no loopback listener";
        return;
    }
    const std::wstring port = L"127.0.0.1:" + std::to_wstring(ntohs(address.sin_port));
    {
        CQZ_CLI c;
        const bool opened =
            c.OpenCommPort(L"LAN", port.c_str()) == 0 &&
            (send ? c.file.OpenRead(ToWide(sourceFile), CLocalFile::Share::DenyWrite)
                  : c.file.Create(ToWide(scratchFile)));
        // Accepted only after the host side has been opened; the connection OpenCommPort made
        // waits until then in the listen backlog of one.
        const int device = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (!opened || device < 0) {
            result.failure = "cannot connect or open the file";
        } else {
            c.totalSize = static_cast<uint32_t>(data.size());
            const uint32_t zlibCrc = ZlibCrc32(data.data(), data.size());
            uint32_t peerCrc = 0;
            // The host's CPU time is the process's less the peer thread's:
            // a receive may write its file on a thread of its own.
            const double cpu0 = ProcessCpuSeconds();
            const double t0 = NowSeconds();
            bool peerOk = false;
            std::thread peer([&] {
                peerOk = send ? TakeFile(device, peerCrc) : GiveFile(device, data, zlibCrc);
                result.peerCpu = ThreadCpuSeconds();
            });
            const int code = send ? c.Direct01Send() : c.Direct01Receive();
            peer.join();
            result.seconds = NowSeconds() - t0;
            // The peer thread stores its own CPU time before it ends, and join makes that value
            // visible here.
            result.hostCpu = ProcessCpuSeconds() - cpu0 - result.peerCpu;
            c.file.Close();
            // A send is checked by CRC, since the peer keeps no copy; a receive is checked by
            // comparing the scratch file with the source.
            result.ok = code == 0 && peerOk &&
                        (send ? peerCrc == zlibCrc : SameContent(sourceFile, scratchFile));
            if (!result.ok) result.failure = "result code " + std::to_string(code);
        }
        if (device >= 0) close(device);
    }
    close(listener);
    // Removed on every path past the listener setup, including sends, where no scratch file was
    // created.
    std::remove(scratchFile.c_str());
}

}  // namespace kv::bench
