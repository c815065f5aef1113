// kv_cmds -getfile (direct01 over the LAN) under a file size limit smaller
// than the file: the write that reaches the limit fails, the run ends with
// the reception error and exit status 2, and no part-written file is left
// beside the earlier local file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "devsim_process.h"
#include "run_process.h"
#include "test_files.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Runs kv_cmds with the soft file size limit at `limitBytes`; the limit
// holds for this process only while the program is started.
test::ProcessResult RunLimited(const std::vector<std::string>& args, rlim_t limitBytes) {
    rlimit old{};
    if (getrlimit(RLIMIT_FSIZE, &old) != 0) return {};
    rlimit limited = old;
    limited.rlim_cur = limitBytes;
    if (setrlimit(RLIMIT_FSIZE, &limited) != 0) return {};
    const test::StartedProcess started = test::StartProcess(KV_CMDS_PATH, args);
    setrlimit(RLIMIT_FSIZE, &old);
    return test::FinishProcess(started, 60000);
}

TEST(Direct01FileLimit, AReceivePastTheLimitFailsAndLeavesNoPartFile) {
    char pattern[] = "/tmp/kv-file-limit-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    const fs::path out = root / "out";
    fs::create_directories(out);
    const std::string earlier = "the earlier local file";
    test::WriteFile(out / "big.bin", earlier);
    {
        test::DevsimProcess sim(
            {"--lan", "127.0.0.1:0", "--identity", "\"voduro01\",\"(c) Vornakite\",\"12.00\""});
        fs::create_directories(fs::path(sim.storeDir()) / "images");
        test::WriteFile(fs::path(sim.storeDir()) / "images/big.bin",
                        test::RandomText(4 * 1024 * 1024, 12));
        // Between one and two of the receive's buffers, and far less than
        // the file.
        const test::ProcessResult r =
            RunLimited({"-port", "LAN", "-com_port", sim.lanAddress(), "-getfile",
                        "\\images\\big.bin", "-dest", out.string(), "-force", "true"},
                       100000);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_EQ(r.out, "Error. An error occurred during the file reception.\n");
    }
    EXPECT_EQ(test::ReadFile(out / "big.bin"), earlier);
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        ++entries;
        EXPECT_EQ(e.path().filename(), "big.bin");  // no temporary file left behind
    }
    EXPECT_EQ(entries, 1u);
    fs::remove_all(root);
}

}  // namespace
}  // namespace kv
