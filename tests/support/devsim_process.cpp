/*
 * Starts the device simulator as a child process and reads its ready line from a stdout pipe to
 * learn whether it serves a LAN address or a pty. It also stops the simulator and removes its
 * temporary directory. DevsimProcess owns the ChildProcess, the stdout pipe and a temporary
 * directory holding the store, the stderr file and the optional wire log. Stop may be called again
 * and keeps the first status. DevsimClient then talks to the running simulator: commands and reply
 * frames over the pty or TCP, with unread bytes kept in pending_, and datagrams over a connected
 * UDP socket.
 */
#include "devsim_process.h"

#include "devsim_ready.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kv::test {
namespace {

#ifdef KV_DEVSIM_PATH
const char kDevsimPath[] = KV_DEVSIM_PATH;
#else
const char kDevsimPath[] = "kv_devsim";
#endif

// Limit for the ready line to arrive after the spawn.
constexpr int kReadyTimeoutMs = 10000;

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int LeftMs(int64_t endMs) {
    const int64_t left = endMs - NowMs();
    // Clamped at zero so a passed deadline gives a non-blocking poll rather than a negative,
    // unlimited one.
    return left < 0 ? 0 : static_cast<int>(left);
}

// Starts `program` with `args`; its stdout goes to `stdoutFd` (a pipe),
// stderr to the file `stderrPath`.
void Spawn(ChildProcess& child, const std::string& program, const std::vector<std::string>& args,
           const std::string& stderrPath, int& stdoutFd) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    int pipeFds[2];
    // The child gets the write end through dup2 onto descriptor 1, which does not carry the
    // close-on-exec flag, so only its stdout survives the exec.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ChildProcess::Io io;
    io.stdoutFd = pipeFds[1];
    io.stderrPath = stderrPath;
    // A test process that dies without its destructors takes the
    // simulator with it.
    io.endWithParent = true;
    const bool started = child.Start(all, io);
    // The parent drops its copy of the write end so the read end sees end of file once the child's
    // stdout closes.
    close(pipeFds[1]);
    stdoutFd = pipeFds[0];
    // After a failed exec the child has already ended, so Wait(0) is true and nothing is thrown
    // here; the caller then fails on the missing ready line. Only a failed pipe or fork throws.
    if (!started && !child.Wait(0)) throw std::runtime_error("cannot start " + program);
}

// The exit status of an ended child, or -1 when a signal ended it.
int ExitStatus(const ChildProcess& child) {
    // Gives -1 for any signal death, SIGTERM included, so only a simulator that exits by itself
    // reports a status.
    return child.signal() == 0 ? child.exitStatus() : -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string MakeTempDir() {
    char pattern[] = "/tmp/kv_devsim_test_XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so `pattern` is now the path of the new directory.
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

bool HasArg(const std::vector<std::string>& args, const char* name) {
    for (const std::string& a : args) {
        if (a == name) return true;
    }
    return false;
}

}  // namespace

DevsimProcess::DevsimProcess(const std::vector<std::string>& args, bool withWireLog) {
    Start(kDevsimPath, args, withWireLog, "");
}

DevsimProcess::DevsimProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string& errorLogPath) {
    Start(program, args, false, errorLogPath);
}

void DevsimProcess::Start(const std::string& program, const std::vector<std::string>& args,
                          bool withWireLog, const std::string& errorLogPath) {
    tempDir_ = MakeTempDir();
    stderrPath_ = errorLogPath.empty() ? tempDir_ + "/stderr.txt" : errorLogPath;
    std::vector<std::string> all = args;
    // Without --store, a store directory is made inside the temporary directory and goes away with
    // it. With --store, the value of the last occurrence is recorded and left in place.
    if (!HasArg(args, "--store")) {
        storeDir_ = tempDir_ + "/store";
        std::filesystem::create_directory(storeDir_);
        all.insert(all.end(), {"--store", storeDir_});
    } else {
        // The bound i + 1 < size skips a trailing --store that has no value.
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "--store") storeDir_ = args[i + 1];
        }
    }
    if (withWireLog) {
        wireLogPath_ = tempDir_ + "/wire.log";
        all.insert(all.end(), {"--log", wireLogPath_});
    }
    child_ = std::make_unique<ChildProcess>();
    Spawn(*child_, program, all, stderrPath_, stdoutFd_);

    char line[512];
    KvDevsimReady ready;
    // On success, `ready.where` holds either ADDRESS:PORT with a nonzero port (LAN) or the pty
    // slave path (serial).
    if (KvDevsimReadyRead(stdoutFd_, kReadyTimeoutMs, line, sizeof line, &ready) == 0) {
        if (ready.link == KV_DEVSIM_LAN) {
            lanAddress_ = ready.where;
            lanPort_ = static_cast<uint16_t>(ready.port);
        } else {
            ptyPath_ = ready.where;
        }
        return;
    }
    // The destructor does not run when a constructor throws, so the child is stopped and the
    // temporary directory removed here. `line` holds whatever partial line was read, and the
    // stderr text follows it.
    Stop();
    const std::string error = ErrorText();
    std::filesystem::remove_all(tempDir_);
    throw std::runtime_error("kv_devsim did not get ready: " + std::string(line) + error);
}

DevsimProcess::~DevsimProcess() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(tempDir_, ignored);
}

pid_t DevsimProcess::pid() const {
    return child_ && child_->running() ? child_->pid() : -1;
}

int DevsimProcess::Stop() {
    if (child_ && child_->running()) {
        child_->Stop();
        // Status and CPU time are taken only by the call that stops a running child; later calls
        // skip this and return the kept values.
        exitStatus_ = ExitStatus(*child_);
        cpuSeconds_ = child_->cpuSeconds();
    }
    if (stdoutFd_ >= 0) {
        close(stdoutFd_);
        stdoutFd_ = -1;
    }
    return exitStatus_;
}

std::string DevsimProcess::ErrorText() const {
    return ReadFile(stderrPath_);
}

std::string DevsimProcess::HostBytes(const std::string& wireLogPath, const std::string& channel) {
    std::istringstream lines(ReadFile(wireLogPath));
    std::string line;
    std::string bytes;
    while (std::getline(lines, line)) {
        // Takes only lines that begin with the channel name and a space, and reads the rest as
        // pairs of hex digits: "serial 4f4b" gives "OK". A lone last digit is dropped.
        if (line.compare(0, channel.size() + 1, channel + " ") != 0) continue;
        for (size_t i = channel.size() + 1; i + 1 < line.size(); i += 2) {
            bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        }
    }
    return bytes;
}

int DevsimProcess::RunToExit(const std::vector<std::string>& args, std::string& errorText,
                             int timeoutMs) {
    const std::string dir = MakeTempDir();
    const std::string stderrPath = dir + "/stderr.txt";
    int stdoutFd = -1;
    ChildProcess child;
    Spawn(child, kDevsimPath, args, stderrPath, stdoutFd);
    // A child that does not end in time is killed, so its status below comes out as -1.
    if (!child.Wait(timeoutMs)) child.Kill();
    close(stdoutFd);
    const int status = ExitStatus(child);
    errorText = ReadFile(stderrPath);
    std::filesystem::remove_all(dir);
    return status;
}

DevsimClient::DevsimClient(const DevsimProcess& sim) {
    if (!sim.isLan()) {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and cfmakeraw
        // turns off echo and line editing so bytes pass unchanged.
        fd_ = open(sim.ptyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open " + sim.ptyPath());
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
        return;
    }
    port_ = sim.lanPort();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot connect to the simulator");
    const int on = 1;
    // Each write goes out at once instead of waiting to be merged with later ones.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Connected to the same loopback port as the TCP link, so plain send and recv reach the
    // simulator's UDP side.
    udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp_ < 0 || connect(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot make the UDP socket");
}

DevsimClient::~DevsimClient() {
    Close();
    if (udp_ >= 0) close(udp_);
}

void DevsimClient::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void DevsimClient::Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const char* data = bytes.data() + done;
        const size_t left = bytes.size() - done;
        const ssize_t m =
            udp_ >= 0 ? ::send(fd_, data, left, MSG_NOSIGNAL) : ::write(fd_, data, left);
        if (m < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("write to the simulator failed");
        }
        done += static_cast<size_t>(m);
    }
}

bool DevsimClient::Fill(int timeoutMs, size_t maxBytes) {
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) <= 0) return false;
    char buffer[65536];
    // maxBytes caps the read so a caller can leave bytes it does not want on the line, as
    // ReadFrame does on the pty.
    const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, maxBytes));
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string DevsimClient::Read(size_t count, int timeoutMs) {
    const int64_t end = NowMs() + timeoutMs;
    // Asks only for the bytes still missing; any surplus from an earlier read stays in pending_
    // for the next call.
    while (pending_.size() < count && Fill(LeftMs(end), count - pending_.size())) {
    }
    const std::string out = pending_.substr(0, count);
    pending_.erase(0, out.size());
    return out;
}

std::string DevsimClient::ReadAvailable(int quietMs) {
    while (Fill(quietMs, SIZE_MAX)) {
    }
    std::string out;
    out.swap(pending_);
    return out;
}

std::string DevsimClient::ReadFrame(int timeoutMs) {
    const int64_t end = NowMs() + timeoutMs;
    for (;;) {
        // A frame ends at a line feed right after '>', '!' or '*': for pending "OK>\nX" the frame
        // is "OK>" and "X" stays pending.
        for (size_t i = 1; i < pending_.size(); ++i) {
            const char m = pending_[i - 1];
            if (pending_[i] == '\n' && (m == '>' || m == '!' || m == '*')) {
                const std::string frame = pending_.substr(0, i);
                pending_.erase(0, i + 1);
                return frame;
            }
        }
        // On the pty one byte per read, as a host reads frames there, so
        // that what follows a frame stays on the line for the next reader.
        if (!Fill(LeftMs(end), udp_ >= 0 ? SIZE_MAX : 1)) return "";
    }
}

std::string DevsimClient::Command(const std::string& line, int timeoutMs) {
    Write(line + "\n");
    for (;;) {
        const std::string frame = ReadFrame(timeoutMs);
        // Frames ending in '*' are passed over. Each ReadFrame gets the full timeout again, so a
        // run of them lengthens the wait.
        if (frame.empty() || frame.back() != '*') return frame;
    }
}

void DevsimClient::SendDatagram(const std::string& bytes) {
    if (::send(udp_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("datagram send failed");
}

std::string DevsimClient::ReadDatagram(int timeoutMs) {
    pollfd pfd{udp_, POLLIN, 0};
    // An empty result stands for a time-out and also for an empty datagram.
    if (poll(&pfd, 1, timeoutMs) <= 0) return "";
    char buffer[65536];
    const ssize_t n = recv(udp_, buffer, sizeof buffer, 0);
    return n <= 0 ? "" : std::string(buffer, static_cast<size_t>(n));
}

}  // namespace kv::test
