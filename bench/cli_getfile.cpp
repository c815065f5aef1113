/*
 * Times one whole kv_cmds -getfile run. The source file is hard-linked into a fresh simulator
 * store, a kv_devsim on a loopback LAN port serves it under a fixed device identity, and kv_cmds
 * is started against the simulator's address to fetch it into a local folder. Wall time runs from
 * process start to its end, and both CPU times are read only after the processes have ended or
 * been stopped. The row succeeds only when kv_cmds exits with 0 and the fetched copy matches the
 * source; only then is the work folder removed, so a failed row keeps its logs.
 */
#include "cli_getfile.h"

#include <filesystem>
#include <memory>

#include "bench_files.h"
#include "child_process.h"
#include "devsim_process.h"

namespace kv::bench {
namespace {

using test::ChildProcess;

// A device whose version fails the old-LAN test: the LAN receive takes
// direct01.
constexpr const char* kDirect01Identity = "\"voduro01\",\"(c) Vornakite\",\"12.00.00\"";
constexpr const char* kDevicePath = "\\bench\\data.bin";
constexpr int kBaseTimeoutMs = 60000;
constexpr uint64_t kSlowestBytesPerSecond = 1000000;

}  // namespace

void CliGetFile(const BenchSetup& setup, const std::string& cmdsPath, const std::string& sourceFile,
                uint64_t bytes, Result& result) {
    namespace fs = std::filesystem;
    result.size = result.bytes = bytes;
    const std::string dir = MakeDir(setup.workDir, "getfile");
    const std::string store = dir + "/store";
    const std::string local = dir + "/local";
    fs::create_directories(store + "/bench");
    fs::create_directories(local);
    // A hard link puts the same content in the store without copying the data; source and store
    // must be on one file system.
    fs::create_hard_link(sourceFile, store + "/bench/data.bin");

    std::unique_ptr<test::DevsimProcess> sim;
    try {
        sim = std::make_unique<test::DevsimProcess>(
            setup.devsimPath,
            std::vector<std::string>{"--lan", "127.0.0.1:0", "--identity", kDirect01Identity,
                                     "--store", store},
            dir + "/devsim.log");
    } catch (const std::exception& e) {
        result.failure = e.what();
        return;
    }
    ChildProcess cmds;
    const ChildProcess::Io io{-1, -1, dir + "/kv_cmds.log", dir};
    const double t0 = NowSeconds();
    const bool started = cmds.Start({cmdsPath, "-port", "LAN", "-com_port", sim->lanAddress(), "-getfile",
                                     kDevicePath, "-dest", local + "/"},
                                    io);
    // The time limit grows with the size at a floor rate of 1 MB/s: 16 MiB (16777216 bytes) adds
    // 16777 ms to the 60 s base, giving about 77 s.
    const auto limitMs = static_cast<int>(kBaseTimeoutMs + bytes * 1000 / kSlowestBytesPerSecond);
    const bool ended = started && cmds.Wait(limitMs);
    result.seconds = NowSeconds() - t0;
    // A kv_cmds that overran its limit is stopped before its CPU time is read.
    if (!ended) cmds.Stop();
    result.hostCpu = cmds.cpuSeconds();
    sim->Stop();
    result.peerCpu = sim->cpuSeconds();
    if (!started) {
        result.failure = "cannot start " + cmdsPath;
    } else if (!ended || cmds.exitStatus() != 0) {
        result.failure = "kv_cmds did not succeed (see " + dir + ")";
    } else if (!SameContent(sourceFile, local + "/data.bin")) {
        result.failure = "the bytes arrived changed";
    } else {
        result.ok = true;
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
}

}  // namespace kv::bench
