/*
 * Runs lrzsz's sb and rb as child processes, each on its own raw pty, and carries their bytes
 * between the two pty masters through a PtyRelay thread of this process. A hook on the relay
 * stamps when the first STX block and the lone EOT pass, which gives a second timing without
 * lrzsz's own pauses. The steps run in a fixed order: ptys, the relay object with its hooks, rb,
 * sb, and then the relay thread. Everything is stopped and every fd closed before the results are
 * filled in. The received copy lands in a scratch directory that is removed only when the copy
 * checked out.
 */
#include "lrzsz_copy.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "bench_files.h"
#include "child_process.h"
#include "pty_relay.h"

namespace kv::bench {

using test::ChildProcess;

namespace {

// The wait for rb is this base plus one second per 100000 bytes: for 16 MiB (16777216 bytes),
// 60000 + 167772 = 227772 ms.
constexpr int kBaseTimeoutMs = 60000;
constexpr uint64_t kSlowestBytesPerSecond = 100000;

// When the file's data blocks began and ended on their way to rb: the
// first 1024-byte block (STX), and EOT.
struct DataPhase {
    // Zero means not seen yet; the hook sets each stamp once and leaves it after that.
    double firstBlock = 0;
    double endOfFile = 0;
};
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEot = 0x04;

}  // namespace

// access() checks the execute permission of both paths without running either program.
bool LrzszAvailable() {
    return access(kLrzszSb, X_OK) == 0 && access(kLrzszRb, X_OK) == 0;
}

void LrzszCopy(const std::string& workDir, const std::string& sourceFile, uint64_t bytes,
               Result& result, Result& dataPhase) {
    namespace fs = std::filesystem;
    // The size is set before any early return, so a failed row still shows it.
    result.size = result.bytes = bytes;
    const std::string dir = MakeDir(workDir, "lrzsz");
    termios raw{};
    cfmakeraw(&raw);
    int sbMaster = -1, sbSlave = -1, rbMaster = -1, rbSlave = -1;
    // Both ptys start in raw mode, so neither line discipline echoes or alters the binary blocks.
    if (openpty(&sbMaster, &sbSlave, nullptr, &raw, nullptr) != 0 ||
        openpty(&rbMaster, &rbSlave, nullptr, &raw, nullptr) != 0) {
        result.failure = "openpty";
        return;
    }
    // Close-on-exec keeps these four descriptors from staying open in the children across exec.
    for (int fd : {sbMaster, sbSlave, rbMaster, rbSlave}) fcntl(fd, F_SETFD, FD_CLOEXEC);
    // rb clears its input right after each reply it writes; the relay holds
    // sb's bytes until it has (its pty's packet mode reports that).
    test::PtyRelay::EnablePacketMode(rbMaster);
    DataPhase phase;
    test::PtyRelay::Hooks hooks;
    // Sees the chunks the relay carries towards rb; phase is written on the relay thread and read
    // here only after relay.Stop().
    hooks.fromLine = [&phase](const uint8_t* data, size_t count) {
        // Blocks arrive whole here: sb waits for an answer to each.
        if (phase.firstBlock == 0 && data[0] == kStx) phase.firstBlock = NowSeconds();
        // EOT counts only when it is a read of that one byte, so a 0x04 at the front of a data
        // chunk is not taken for it.
        if (phase.endOfFile == 0 && count == 1 && data[0] == kEot) phase.endOfFile = NowSeconds();
    };
    test::PtyRelay relay(sbMaster, rbMaster, test::PtyRelay::Habit::ClearsInputAfterReply,
                         std::move(hooks));

    const fs::path source(sourceFile);
    ChildProcess sb;
    ChildProcess rb;
    ChildProcess::Io sbIo{sbSlave, sbSlave, dir + "/sb.log", source.parent_path().string()};
    ChildProcess::Io rbIo{rbSlave, rbSlave, dir + "/rb.log", dir};
    // t0 is taken before either start, so process start-up falls inside result.seconds.
    const double t0 = NowSeconds();
    // rb is started first; with &&, a failed rb start leaves sb unstarted, and a failed sb start
    // keeps the relay from starting.
    const bool started =
        rb.Start({kLrzszRb}, rbIo) && sb.Start({kLrzszSb, "-k", source.filename().string()}, sbIo);
    const bool relaying = started && relay.Start();
    const auto limitMs = static_cast<int>(kBaseTimeoutMs + bytes * 1000 / kSlowestBytesPerSecond);
    // Only rb's end is awaited; sb is stopped right after.
    const bool ended = relaying && rb.Wait(limitMs);
    result.seconds = NowSeconds() - t0;
    // The children and the relay are stopped before the fds close, because they use those fds
    // until then.
    sb.Stop();
    rb.Stop();
    relay.Stop();
    for (int fd : {sbMaster, sbSlave, rbMaster, rbSlave}) close(fd);

    dataPhase.size = dataPhase.bytes = bytes;
    // When a stamp is missing this difference means nothing; dataPhase.ok below rejects it.
    dataPhase.seconds = phase.endOfFile - phase.firstBlock;
    // The data phase carries no CPU figure of its own, marked -1; the whole row carries sb's and
    // rb's.
    dataPhase.hostCpu = -1;
    result.hostCpu = sb.cpuSeconds();
    result.peerCpu = rb.cpuSeconds();
    // The checks follow the order of the steps, so the row names the first one that failed; the
    // file is compared only after rb exited with status 0.
    if (!started) {
        result.failure = "cannot start lrzsz";
    } else if (!relaying) {
        result.failure = "cannot start the relay";
    } else if (!ended || rb.exitStatus() != 0) {
        result.failure = "rb did not finish (see " + dir + ")";
    } else if (!SameContent(sourceFile, dir + "/" + source.filename().string())) {
        result.failure = "the bytes arrived changed";
    } else {
        result.ok = true;
        dataPhase.ok = phase.firstBlock > 0 && phase.endOfFile > phase.firstBlock;
        if (!dataPhase.ok) dataPhase.failure = "the data blocks were not seen";
        // On any failure the scratch directory and its logs stay for the message to point at; only
        // a good copy removes them.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
}

}  // namespace kv::bench
