// Test support for kv_devsim, the device simulator.
//
// DevsimProcess starts kv_devsim (fork/exec of KV_DEVSIM_PATH), waits for its
// ready line and stops it with SIGTERM when it goes out of scope:
//
//   kv::test::DevsimProcess sim({"--lan", "127.0.0.1:0"});
//   RunKvCmds("-port LAN -lan_address " + sim.lanAddress() + ...);
//
//   kv::test::DevsimProcess sim({"--serial"}, /*withWireLog=*/true);
//   open(sim.ptyPath().c_str(), ...);
//   DevsimProcess::HostBytes(sim.wireLogPath(), "serial");
//
// DevsimClient is a small client for the simulator's own tests: it speaks
// command lines and reply frames over the pty or TCP, and datagrams to the
// simulator's UDP port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace kv::test {

class DevsimProcess {
  public:
    // Starts kv_devsim with `args` ("--lan", "127.0.0.1:0" or "--serial", and
    // any fault switches). Without "--store" in `args` a temporary store
    // directory is made and removed again. With `withWireLog` the simulator
    // keeps a wire log in a temporary file. Throws std::runtime_error (with
    // the simulator's error output) when no ready line comes within 10 s.
    explicit DevsimProcess(const std::vector<std::string>& args, bool withWireLog = false);
    // Starts the simulator at `program` with `args`; its error output goes
    // to `errorLogPath` and stays there.
    DevsimProcess(const std::string& program, const std::vector<std::string>& args,
                  const std::string& errorLogPath);
    // Stops it (SIGTERM; SIGKILL if it has not ended after 5 s).
    ~DevsimProcess();
    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;

    bool isLan() const { return lanPort_ != 0; }
    uint16_t lanPort() const { return lanPort_; }                  // 0 in serial mode
    const std::string& lanAddress() const { return lanAddress_; }  // "127.0.0.1:PORT"
    const std::string& ptyPath() const { return ptyPath_; }        // empty in LAN mode
    const std::string& storeDir() const { return storeDir_; }
    const std::string& wireLogPath() const { return wireLogPath_; }  // empty without a log
    pid_t pid() const;  // -1 once it has ended

    // Stops it with SIGTERM and returns its exit status; -1 when it had to
    // be killed. Later calls return the same status.
    int Stop();
    // Its CPU seconds over its whole life, once stopped; 0 before.
    double cpuSeconds() const { return cpuSeconds_; }
    // What it wrote to standard error so far.
    std::string ErrorText() const;

    // The bytes the host sent on one channel ("serial", "tcp" or "udp"), in
    // order, from a wire log.
    static std::string HostBytes(const std::string& wireLogPath, const std::string& channel);
    // Runs kv_devsim with `args` until it ends by itself (for start-up
    // failures): its exit status, or -1 (then killed) after `timeoutMs`.
    static int RunToExit(const std::vector<std::string>& args, std::string& errorText,
                         int timeoutMs = 10000);

  private:
    void Start(const std::string& program, const std::vector<std::string>& args, bool withWireLog,
               const std::string& errorLogPath);

    std::unique_ptr<ChildProcess> child_;
    std::string tempDir_;
    std::string storeDir_;
    std::string wireLogPath_;
    std::string stderrPath_;
    std::string lanAddress_;
    std::string ptyPath_;
    uint16_t lanPort_ = 0;
    int stdoutFd_ = -1;
    int exitStatus_ = -1;
    double cpuSeconds_ = 0;
};

class DevsimClient {
  public:
    // Opens the simulator's pty slave (raw mode) or connects to its TCP
    // port and makes a UDP socket for datagrams to the same port.
    explicit DevsimClient(const DevsimProcess& sim);
    ~DevsimClient();
    DevsimClient(const DevsimClient&) = delete;
    DevsimClient& operator=(const DevsimClient&) = delete;

    // Raw bytes on the command channel (pty or TCP).
    void Write(const std::string& bytes);
    // Up to `count` bytes; fewer when `timeoutMs` passes first.
    std::string Read(size_t count, int timeoutMs = 5000);
    // Whatever arrives until `quietMs` pass without a byte.
    std::string ReadAvailable(int quietMs = 200);
    // One reply frame without its line feed ("OK>"); empty on a time-out.
    std::string ReadFrame(int timeoutMs = 5000);
    // Writes `line` and a line feed; returns the final frame (ending with
    // '>' or '!'), or an empty text on a time-out.
    std::string Command(const std::string& line, int timeoutMs = 5000);

    // LAN only: datagrams to and from the simulator's UDP port.
    void SendDatagram(const std::string& bytes);
    std::string ReadDatagram(int timeoutMs = 5000);  // empty on a time-out

    int commandFd() const { return fd_; }
    int udpFd() const { return udp_; }
    // Closes the command channel (the host going away).
    void Close();

  private:
    // Reads up to `maxBytes` into `pending_`.
    bool Fill(int timeoutMs, size_t maxBytes);

    int fd_ = -1;
    int udp_ = -1;
    uint16_t port_ = 0;
    std::string pending_;  // read but not yet taken
};

}  // namespace kv::test
