// The reader of kv_devsim's ready line, which the C and C++ tests and the
// benchmarks all start the simulator with.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "devsim_ready.h"

namespace {

struct ReadyCase {
    const char* line;
    int result;
    KvDevsimLink link;
    const char* where;
    unsigned port;
};

TEST(DevsimReady, ParsesTheTwoLinesAndRefusesEverythingElse) {
    const KvDevsimLink none = static_cast<KvDevsimLink>(0);
    const ReadyCase cases[] = {
        {"kv_devsim ready lan 127.0.0.1:40123", 0, KV_DEVSIM_LAN, "127.0.0.1:40123", 40123},
        {"kv_devsim ready lan 127.0.0.1:40123\n", 0, KV_DEVSIM_LAN, "127.0.0.1:40123", 40123},
        {"kv_devsim ready lan [::1]:7", 0, KV_DEVSIM_LAN, "[::1]:7", 7},
        {"kv_devsim ready serial /dev/pts/7", 0, KV_DEVSIM_SERIAL, "/dev/pts/7", 0},
        {"kv_devsim ready serial /dev/pts/7\r\n", 0, KV_DEVSIM_SERIAL, "/dev/pts/7", 0},
        // Not a ready line, or one whose address cannot be used.
        {"", -1, none, "", 0},
        {"kv_devsim ready", -1, none, "", 0},
        {"kv_devsim ready lan", -1, none, "", 0},
        {"kv_devsim ready lan ", -1, none, "", 0},
        {"kv_devsim ready usb /dev/pts/7", -1, none, "", 0},
        {"kv_devsim ready lanx 127.0.0.1:1", -1, none, "", 0},
        {"kv_devsim ready lan 127.0.0.1", -1, none, "", 0},
        {"kv_devsim ready lan 127.0.0.1:", -1, none, "", 0},
        {"kv_devsim ready lan 127.0.0.1:0", -1, none, "", 0},
        {"kv_devsim ready lan 127.0.0.1:65536", -1, none, "", 0},
        {"kv_devsim ready lan 127.0.0.1:80x", -1, none, "", 0},
        {"kv_devsim ready serial /dev/pts/7 extra", -1, none, "", 0},
        {"kv_devsim ready serial /dev/pts/7\nkv_devsim ready serial /dev/pts/8", -1, none, "", 0},
        {"kv_devsim: cannot open the store", -1, none, "", 0},
        {" kv_devsim ready serial /dev/pts/7", -1, none, "", 0},
    };
    for (const ReadyCase& c : cases) {
        KvDevsimReady ready;
        EXPECT_EQ(KvDevsimReadyParse(c.line, &ready), c.result) << c.line;
        EXPECT_EQ(ready.link, c.link) << c.line;
        EXPECT_STREQ(ready.where, c.where) << c.line;
        EXPECT_EQ(ready.port, c.port) << c.line;
    }
    // A path longer than the field is refused, not cut short.
    KvDevsimReady ready;
    const std::string longPath = "kv_devsim ready serial /" + std::string(300, 'p');
    EXPECT_EQ(KvDevsimReadyParse(longPath.c_str(), &ready), -1);
}

// What reaches the reader through a pipe, and what it leaves behind.
TEST(DevsimReady, ReadsOneLineFromAPipeAndLeavesTheRest) {
    struct PipeCase {
        std::string written;  // then the writing end closes
        size_t capacity;
        int result;
        std::string line;  // the text handed back
        std::string rest;  // still in the pipe afterwards
    };
    const PipeCase cases[] = {
        {"kv_devsim ready serial /dev/pts/3\nmore", 256, 0, "kv_devsim ready serial /dev/pts/3",
         "more"},
        {"kv_devsim ready lan 127.0.0.1:9\n", 256, 0, "kv_devsim ready lan 127.0.0.1:9", ""},
        // The simulator ended before its line was complete.
        {"kv_devsim ready ser", 256, -1, "kv_devsim ready ser", ""},
        {"", 256, -1, "", ""},
        // A line longer than the buffer is refused even where its start parses.
        {"kv_devsim ready serial /dev/pts/3456789\n", 30, -1, "kv_devsim ready serial /dev/p",
         ""},
    };
    for (const PipeCase& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        ASSERT_EQ(write(fds[1], c.written.data(), c.written.size()),
                  static_cast<ssize_t>(c.written.size()));
        close(fds[1]);
        char line[256];
        KvDevsimReady ready;
        EXPECT_EQ(KvDevsimReadyRead(fds[0], 5000, line, c.capacity, &ready), c.result)
            << c.written;
        EXPECT_EQ(std::string(line), c.line);
        char rest[64] = {};
        const ssize_t n = read(fds[0], rest, sizeof rest);
        EXPECT_EQ(std::string(rest, n > 0 ? static_cast<size_t>(n) : 0), c.rest);
        close(fds[0]);
    }
}

TEST(DevsimReady, GivesUpWhenNoLineComes) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(write(fds[1], "kv_devsim", 9), 9);
    char line[64];
    KvDevsimReady ready;
    EXPECT_EQ(KvDevsimReadyRead(fds[0], 100, line, sizeof line, &ready), -1);
    EXPECT_STREQ(line, "kv_devsim");
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
