// kv_devsim: plays a KV ZELTA programmer device on a pty or on loopback
// TCP/UDP, for new users without hardware, for the tests and for the
// benchmarks. See README.md beside this file.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "device.h"
#include "file_store.h"
#include "lan_transport.h"
#include "options.h"
#include "pty_transport.h"
#include "stop_signal.h"
#include "wire_log.h"

namespace {

using namespace kv::sim;

// Exit status 2 is for bad options and 1 is for a failed startup step; a normal end returns 0.
constexpr int kExitUsage = 2;
constexpr int kExitStartFailed = 1;

int Fail(const std::string& message, int status) {
    std::cerr << "kv_devsim: " << message << std::endl;
    return status;
}

// The ready line is flushed at once, so a process reading stdout through a pipe sees it without
// waiting for the buffer to fill.
void AnnounceReady(const std::string& what) {
    std::printf("kv_devsim ready %s\n", what.c_str());
    std::fflush(stdout);
}

// Serves one TCP host at a time until Accept gives null or a stop is requested; the same UDP
// channel is reused for every connection.
int ServeLan(const Options& options, const FileStore& store, WireLog& log) {
    LanTransport lan;
    std::string error;
    if (!lan.Open(options.lanAddress, options.faults, log, error))
        return Fail(error, kExitStartFailed);
    AnnounceReady("lan " + lan.boundAddress());
    Device device(options, store, log);
    for (;;) {
        std::string peer;
        std::unique_ptr<TcpChannel> tcp = lan.Accept(peer);
        if (!tcp) break;
        log.Note("host connected over tcp from " + peer);
        // Each connection starts a fresh UDP transfer and ties the UDP channel to this TCP
        // descriptor. The watch is cleared after Serve, before tcp is destroyed at the end of the
        // iteration.
        lan.udp().BeginTransfer();
        lan.udp().WatchConnection(tcp->fd());
        TcpChannel* raw = tcp.get();
        // The shut callback holds a raw pointer, which stays valid because tcp outlives Serve
        // within this iteration.
        Connection connection{*tcp, &lan.udp(), [raw] { raw->Shut(); }};
        device.Serve(connection);
        lan.udp().WatchConnection(-1);
        log.Note("host disconnected");
        if (StopRequested()) break;
    }
    return 0;
}

int ServeSerial(const Options& options, const FileStore& store, WireLog& log) {
    PtyTransport pty;
    std::string error;
    if (!pty.Open(options.linkPath, options.lineRateBaud, log, error))
        return Fail(error, kExitStartFailed);
    AnnounceReady("serial " + pty.slavePath());
    Device device(options, store, log);
    // The serial loop ends when WaitForHost returns false; a serial connection has no UDP channel
    // and no shut callback.
    while (pty.WaitForHost()) {
        SerialChannel& channel = pty.BeginSession();
        log.Note("host opened the serial port");
        Connection connection{channel, nullptr, nullptr};
        device.Serve(connection);
        pty.EndSession();
        log.Note("host closed the serial port");
        if (StopRequested()) break;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error;
    if (!ParseOptions(args, options, error)) {
        std::cerr << "kv_devsim: " << error << "\n" << kUsageText;
        return kExitUsage;
    }
    if (options.help) {
        std::cout << kUsageText;
        return 0;
    }
    // Startup runs in this order: options, store, optional wire log, stop handlers, then the
    // chosen transport. A log is opened only when a path was given.
    FileStore store;
    if (!store.Open(options.storeDir, error)) return Fail(error, kExitStartFailed);
    WireLog log;
    if (!options.logPath.empty() && !log.Open(options.logPath, error))
        return Fail(error, kExitStartFailed);
    if (!InstallStopHandlers(error)) return Fail(error, kExitStartFailed);
    return options.transport == Options::Transport::kLan ? ServeLan(options, store, log)
                                                         : ServeSerial(options, store, log);
}
