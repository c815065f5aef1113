// The received file's way into place: a temporary file with the usual
// permissions, made without touching the process umask (a library shares
// it with every other thread), and data and folder synced around the
// rename so that a power loss cannot leave a short file under the name.
//
// What the file object asks of the system is seen through these three
// calls, which this test program defines in front of the C library's and
// passes on unchanged: there is no other way to see an fsync happen.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "block_temp_dir.h"
#include "file_transfer_steps.h"
#include "qz_cli.h"

namespace {

std::atomic<bool> gRecording{false};
std::atomic<int> gUmaskCalls{0};
std::mutex gEventsMutex;
std::vector<std::string> gEvents;

std::string PathOfDescriptor(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n < 0 ? std::string("?") : std::string(target, static_cast<size_t>(n));
}

void Record(const std::string& event) {
    if (!gRecording) return;
    std::lock_guard<std::mutex> lock(gEventsMutex);
    gEvents.push_back(event);
}

template <class Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

mode_t umask(mode_t mask) noexcept {
    static const auto real = Next<mode_t (*)(mode_t)>("umask");
    if (gRecording) ++gUmaskCalls;
    return real(mask);
}

int fsync(int fd) {
    static const auto real = Next<int (*)(int)>("fsync");
    Record("fsync " + PathOfDescriptor(fd));
    return real(fd);
}

int rename(const char* from, const char* to) noexcept {
    static const auto real = Next<int (*)(const char*, const char*)>("rename");
    Record(std::string("rename ") + from + " " + to);
    return real(from, to);
}

}  // extern "C"

namespace kv {
namespace {

namespace fs = std::filesystem;

class ReceiveTargetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gEvents.clear();
        gUmaskCalls = 0;
    }
    void TearDown() override { gRecording = false; }
    test::BlockTempDir dir;
};

TEST_F(ReceiveTargetTest, TheTemporaryFileTakesTheUmaskWithoutChangingIt) {
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
        const mode_t old = ::umask(mask);
        CLocalFile file;
        gRecording = true;
        ASSERT_TRUE(file.CreateTemporaryFor((dir / "t.bin").wstring()));
        gRecording = false;
        ::umask(old);
        struct stat st {};
        ASSERT_EQ(stat(ToNarrow(file.Path()).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
        EXPECT_EQ(gUmaskCalls, 0) << "the process umask was changed";
        RemoveFile(file.Path());
    }
}

TEST_F(ReceiveTargetTest, TemporaryFilesAreHiddenBesideTheTargetAndNeverShared) {
    const fs::path folder = fs::canonical(dir.path());
    CLocalFile first;
    CLocalFile second;
    ASSERT_TRUE(first.CreateTemporaryFor((folder / "t.bin").wstring()));
    ASSERT_TRUE(second.CreateTemporaryFor((folder / "t.bin").wstring()));
    for (const CLocalFile* file : {&first, &second}) {
        const fs::path path(file->Path());
        EXPECT_EQ(path.parent_path(), folder);
        EXPECT_EQ(path.filename().string().rfind(".t.bin.part-", 0), 0u) << path;
        EXPECT_EQ(path.filename().string().size(), std::string(".t.bin.part-XXXXXX").size());
    }
    EXPECT_NE(first.Path(), second.Path());

    // A name already there is never opened: its content stays.
    dir.WriteFile("taken", {'k', 'e', 'e', 'p'});
    CLocalFile file;
    bool exists = false;
    EXPECT_FALSE(file.CreateNewHidden((folder / "taken").wstring(), exists));
    EXPECT_TRUE(exists);
    const auto kept = test::BlockTempDir::ReadFile(folder / "taken");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
    // A folder that is not there is a failure of its own, not a taken name.
    EXPECT_FALSE(file.CreateNewHidden((folder / "no" / "x").wstring(), exists));
    EXPECT_FALSE(exists);
    EXPECT_FALSE(file.CreateTemporaryFor((folder / "no" / "x").wstring()));
    RemoveFile(first.Path());
    RemoveFile(second.Path());
}

TEST_F(ReceiveTargetTest, DataIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
    const fs::path folder = fs::canonical(dir.path());
    const fs::path target = folder / "t.bin";
    dir.WriteFile("t.bin", {'o', 'l', 'd'});
    CQZ_CLI c;
    ReceiveTarget receive(c, target.wstring());
    ASSERT_TRUE(receive.Create());
    const std::string temporary = ToNarrow(c.file.Path());
    ASSERT_TRUE(c.file.Write("new data", 8));
    // As the receive procedures do: close after the transfer, then finish.
    gRecording = true;
    receive.CloseFile();
    ASSERT_TRUE(receive.Finish());
    gRecording = false;
    const std::vector<std::string> expected = {
        "fsync " + temporary,
        "rename " + temporary + " " + target.string(),
        "fsync " + folder.string(),
    };
    EXPECT_EQ(gEvents, expected);
    const auto bytes = test::BlockTempDir::ReadFile(target);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new data");
}

}  // namespace
}  // namespace kv
