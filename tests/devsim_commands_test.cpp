// The simulator's command language, file store and process behaviour,
// checked through a small client over the pty and over loopback TCP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "devsim_process.h"
#include "test_files.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// Tests a device simulator started as a child process by DevsimProcess, talked to by DevsimClient
// over a pseudo-terminal (--serial) or loopback TCP (--lan). The tests write files into the store
// directory the process reports, then issue "#fs" commands against them; final replies end in '>'
// on success or '!' on error, and intermediate frames end in '*'. They cover the command language,
// path rules for the store, MD5 info replies, serving hosts one at a time, start-up failures,
// shutdown on signals and the wire log of host bytes. ElapsedMs gives wall-clock milliseconds for
// the timing check.
long ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - since)
                                 .count());
}

// Both transports, for tests that hold for each.
class DevsimOnEachTransport : public ::testing::TestWithParam<const char*> {
  protected:
    // Port 0 lets the system pick a free port; the client connects to whatever the simulator
    // reports.
    std::vector<std::string> TransportArgs() const {
        if (std::string(GetParam()) == "lan") return {"--lan", "127.0.0.1:0"};
        return {"--serial"};
    }
};

INSTANTIATE_TEST_SUITE_P(Transports, DevsimOnEachTransport, ::testing::Values("lan", "serial"));

// The --identity text comes back verbatim from the version query with '>' appended. Unknown
// operations, an extra option, a line without "#", or an empty line give "Unknown command!", while
// known commands with bad values get their own errors such as "Unknown info!".
TEST_P(DevsimOnEachTransport, AnswersTheHostsCommandLines) {
    std::vector<std::string> args = TransportArgs();
    args.insert(args.end(), {"--identity", "\"rarore01\",\"(c) Vornakite\",\"02.00\""});
    DevsimProcess sim(args);
    // The device path \images\abc.bin maps onto this file under the store directory.
    WriteFile(sim.storeDir() + "/images/abc.bin", "abc");
    DevsimClient client(sim);
    const struct {
        const char* line;
        const char* reply;
    } kCases[] = {
        {"#status -o ping", "OK>"},
        {"#sys -o get -p ver -v sys", "\"rarore01\",\"(c) Vornakite\",\"02.00\">"},
        {"#sys -o set -p lliop -s 0 -f \"{0}\"", "OK>"},
        {"#fs -o get -p info -f \\images\\abc.bin -r md5", "=900150983cd24fb0d6963f7d28e17f72>"},
        {"#fs -o get -p info -f \\images\\abc.bin -r sha1", "Unknown info!"},
        {"#fs -o receive -f \\images\\none.bin -p ymodem", "File not found!"},
        {"#fs -o receive -f \\images\\abc.bin -p zmodem", "Unknown command!"},
        {"#status -o pong", "Unknown command!"},
        {"#status -o ping -x 1", "Unknown command!"},
        {"hello", "Unknown command!"},
        {"", "Unknown command!"},
        {"@h00000010", "Unknown command!"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(client.Command(c.line), c.reply);
    }
}

// "-n 3 -i 100" asks for three busy frames, then the final "OK>", with 100 ms before each of the
// last three.
TEST_P(DevsimOnEachTransport, TestCommandSendsIntermediateFramesAtItsInterval) {
    DevsimProcess sim(TransportArgs());
    DevsimClient client(sim);
    const auto start = std::chrono::steady_clock::now();
    client.Write("#test -o frames -n 3 -i 100\n");
    EXPECT_EQ(client.ReadFrame(), "busy 1*");
    EXPECT_EQ(client.ReadFrame(), "busy 2*");
    EXPECT_EQ(client.ReadFrame(), "busy 3*");
    EXPECT_EQ(client.ReadFrame(), "OK>");
    // Three intervals: between the frames and before the final one.
    EXPECT_GE(ElapsedMs(start), 300);

    // "-s 6" sets the final reply's length including its terminator, padded with 'x'; "-e" ends it
    // with '!' instead of '>', and without -s the error reply is "ERR!".
    EXPECT_EQ(client.Command("#test -o frames -n 0 -i 0 -s 6 -e"), "xxxxx!");
    EXPECT_EQ(client.Command("#test -o frames -n 0 -i 0 -e"), "ERR!");
    // A 9999-byte final frame, terminator included, must arrive whole.
    const std::string large = client.Command("#test -o frames -n 0 -i 0 -s 9999");
    EXPECT_EQ(large.size(), 9999u);
    EXPECT_EQ(large.back(), '>');
    // A count that is not a number is refused.
    EXPECT_EQ(client.Command("#test -o frames -n x -i 0"), "Unknown command!");
}

// Every listed path must get "Invalid path!" from info, send and receive alike: parent steps,
// drive letters, Unix absolute paths, double-backslash paths, paths ending in a separator, the
// bare root, a tab, and "/" mixed with "..".
TEST_P(DevsimOnEachTransport, KeepsDevicePathsInsideTheStore) {
    // The process id keeps this directory name apart from other test processes running at the same
    // time.
    const fs::path outside = fs::temp_directory_path() / ("kv_outside_" + std::to_string(getpid()));
    fs::create_directories(outside);
    WriteFile((outside / "secret.bin").string(), "secret");
    DevsimProcess sim(TransportArgs());
    // The link is made inside the running simulator's store and points outside it.
    fs::create_directory_symlink(outside, sim.storeDir() + "/escape");
    DevsimClient client(sim);
    const char* kBadPaths[] = {
        "..\\secret.bin",
        "\\images\\..\\..\\secret.bin",
        "C:\\secret.bin",
        "/etc/passwd",
        "\\\\server\\share\\a.bin",
        "\\images\\",
        "\\",
        "a\tb.bin",
        "\\images/../../x.bin",
    };
    for (const char* path : kBadPaths) {
        SCOPED_TRACE(path);
        const std::string p(path);
        EXPECT_EQ(client.Command("#fs -o get -p info -f " + p + " -r md5"), "Invalid path!");
        EXPECT_EQ(client.Command("#fs -o send -f " + p + " -p direct01"), "Invalid path!");
        EXPECT_EQ(client.Command("#fs -o receive -f " + p + " -p direct01"), "Invalid path!");
    }
    // A symlink inside the store does not lead out of it, for reading or writing.
    EXPECT_EQ(client.Command("#fs -o get -p info -f \\escape\\secret.bin -r md5"),
              "File not found!");
    EXPECT_EQ(client.Command("#fs -o receive -f \\escape\\secret.bin -p direct01"),
              "File not found!");
    EXPECT_EQ(client.Command("#fs -o send -f \\escape\\new.bin -p direct01"),
              "Cannot create file!");
    // Proves the refused send left nothing behind in the outside directory.
    EXPECT_FALSE(fs::exists(outside / "new.bin"));
    // Paths with spaces and forward slashes inside the store are fine.
    WriteFile(sim.storeDir() + "/my dir/a b.bin", "abc");
    // Spaces and a forward slash inside the store are accepted as part of a path.
    EXPECT_EQ(client.Command("#fs -o get -p info -f \\my dir/a b.bin -r md5"),
              "=900150983cd24fb0d6963f7d28e17f72>");
    fs::remove_all(outside);
}

// Ordinary files reply "=" with the lower-case hex MD5 of their content. Content starting with the
// 16-byte ".QZ*" header instead replies with the next 16 bytes in hex; a file too short to hold
// them falls back to MD5.
TEST(DevsimMd5Rule, PackagesReportTheirHeaderDigestOtherFilesTheirMd5) {
    DevsimProcess sim({"--lan", "127.0.0.1:0"});
    // The length is given so that exactly the 16 header bytes are taken.
    std::string package(".QZ*0123456789AB", 16);
    // Several of these bytes are above 0x7f, so the reply checks they print as two unsigned hex
    // digits each.
    const std::string digest = "\x01\x23\x45\x67\x89\xab\xcd\xef\xfe\xdc\xba\x98\x76\x54\x32\x10";
    package += digest + std::string(480, 'p');
    std::string lowerPackage = package;
    // The expected reply is unchanged, so the header match accepts these letters in lower case.
    lowerPackage[1] = 'q';
    lowerPackage[2] = 'z';
    const struct {
        const char* name;
        std::string content;
        const char* reply;
    } kCases[] = {
        {"empty.bin", "", "=d41d8cd98f00b204e9800998ecf8427e>"},
        {"abc.bin", "abc", "=900150983cd24fb0d6963f7d28e17f72>"},
        {"fox.txt", "The quick brown fox jumps over the lazy dog",
         "=9e107d9d372bb6826bd81d3542a419d6>"},
        {"million.bin", std::string(1000000, 'a'), "=7707d6ae4e027c70eea2a935c2296f21>"},
        {"a.qzp", package, "=0123456789abcdeffedcba9876543210>"},
        {"lower.qzp", lowerPackage, "=0123456789abcdeffedcba9876543210>"},
        // Too short to hold a digest: an ordinary file.
        {"short.qzp", ".QZ*", "=27252779c91bce5c855b329e78ea5704>"},
    };
    // All files are in place before the client connects.
    for (const auto& c : kCases) WriteFile(sim.storeDir() + "/" + c.name, c.content);
    DevsimClient client(sim);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client.Command(std::string("#fs -o get -p info -f \\") + c.name + " -r md5"),
                  c.reply);
    }
    EXPECT_EQ(client.Command("#fs -o get -p info -f \\missing.bin -r md5"), "File not found!");
}

// Over LAN, three short connections in a row are each answered; a second client that connects
// while the first is still open gets no frame within 300 ms.
TEST(DevsimConnections, LanServesOneHostAfterAnother) {
    DevsimProcess sim({"--lan", "127.0.0.1:0"});
    for (int i = 0; i < 3; ++i) {
        DevsimClient client(sim);
        EXPECT_EQ(client.Command("#status -o ping"), "OK>");
    }
    // A second host waits until the first has gone.
    auto first = std::make_unique<DevsimClient>(sim);
    EXPECT_EQ(first->Command("#status -o ping"), "OK>");
    DevsimClient second(sim);
    second.Write("#status -o ping\n");
    EXPECT_EQ(second.ReadFrame(300), "");
    // Destroying the first client closes its connection, and only then is the waiting second
    // client answered.
    first.reset();
    EXPECT_EQ(second.ReadFrame(), "OK>");
}

// Hosts take turns on the same pty. A host that leaves partway through a reply must have the rest
// of that reply dropped, and another process opening and closing the port path must not end the
// current session.
TEST(DevsimConnections, SerialServesHostAfterHostAndDropsWhatTheLastOneLeftUnread) {
    DevsimProcess sim({"--serial"}, true);
    for (int i = 0; i < 3; ++i) {
        DevsimClient client(sim);
        EXPECT_EQ(client.Command("#status -o ping"), "OK>");
    }
    {
        // This host leaves in the middle of a reply.
        DevsimClient client(sim);
        // The two remaining frames and "OK>" would take about 300 ms, so the 500 ms wait below
        // covers all of them.
        client.Write("#test -o frames -n 3 -i 100\n");
        EXPECT_EQ(client.ReadFrame(), "busy 1*");
    }
    DevsimClient next(sim);
    // Let the abandoned reply run out; none of it may reach the next host.
    EXPECT_EQ(next.ReadAvailable(500), "");
    EXPECT_EQ(next.Command("#status -o ping"), "OK>");
    // A second open of the port by someone else does not end the session.
    const int other = open(sim.ptyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    close(other);
    EXPECT_EQ(next.Command("#status -o ping"), "OK>");
}

// For each signal and transport, the simulator must report where it listens: a --link symlink to
// the pty, or a loopback address with a nonzero port. With a session open it must then exit with
// status 0 and remove its link.
TEST(DevsimProcessLife, ReportsReadyAndStopsCleanlyOnSignals) {
    for (const int signal : {SIGTERM, SIGINT}) {
        for (const char* transport : {"lan", "serial"}) {
            SCOPED_TRACE(transport);
            const fs::path link =
                fs::temp_directory_path() / ("kv_devsim_link_" + std::to_string(getpid()));
            std::vector<std::string> args{"--serial", "--link", link.string()};
            // The LAN run has no --link, so the closing check only requires that no such link
            // exists.
            if (std::string(transport) == "lan") args = {"--lan", "127.0.0.1:0"};
            DevsimProcess sim(args);
            if (std::string(transport) == "serial") {
                EXPECT_EQ(fs::read_symlink(link).string(), sim.ptyPath());
            } else {
                EXPECT_TRUE(std::regex_match(sim.lanAddress(), std::regex(R"(127\.0\.0\.1:\d+)")));
                EXPECT_NE(sim.lanPort(), 0);
            }
            // In the middle of a session, too.
            DevsimClient client(sim);
            EXPECT_EQ(client.Command("#status -o ping"), "OK>");
            kill(sim.pid(), signal);
            EXPECT_EQ(sim.Stop(), 0);
            EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        }
    }
}

// RunToExit runs the simulator to its end, returns its exit status and fills errors with its error
// text. A busy port, a missing store, a store that is a file, or a host name instead of a numeric
// address give status 1; no transport gives status 2.
TEST(DevsimProcessLife, RefusesToStartWithAPortInUseOrABadStore) {
    const int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    socklen_t length = sizeof a;
    // Reads back the port the system gave the listening socket, which the first run is then told
    // to use.
    getsockname(busy, reinterpret_cast<sockaddr*>(&a), &length);
    const std::string port = std::to_string(ntohs(a.sin_port));
    // An existing directory, so the cases that use it fail only for their other reason.
    const std::string store = fs::temp_directory_path().string();

    std::string errors;
    EXPECT_EQ(DevsimProcess::RunToExit({"--lan", "127.0.0.1:" + port, "--store", store}, errors),
              1);
    EXPECT_NE(errors.find("Address already in use"), std::string::npos) << errors;

    EXPECT_EQ(DevsimProcess::RunToExit({"--serial", "--store", "/nonexistent/kv"}, errors), 1);
    EXPECT_NE(errors.find("store directory /nonexistent/kv"), std::string::npos) << errors;
    EXPECT_EQ(DevsimProcess::RunToExit({"--serial", "--store", "/etc/hostname"}, errors), 1);
    EXPECT_NE(errors.find("not a directory"), std::string::npos) << errors;

    EXPECT_EQ(DevsimProcess::RunToExit({"--lan", "localhost:1", "--store", store}, errors), 1);
    EXPECT_NE(errors.find("bad LAN address"), std::string::npos) << errors;
    EXPECT_EQ(DevsimProcess::RunToExit({"--store", store}, errors), 2);
    EXPECT_NE(errors.find("choose a transport"), std::string::npos) << errors;
    // Closed only after the runs, so the port stays taken during the first one.
    close(busy);
}

// Host bytes from both sessions are logged in the order sent; HostBytes must rebuild exactly the
// three lines with their newlines. Each log line is a "# " note or a channel name followed by
// lower-case hex byte pairs.
TEST_P(DevsimOnEachTransport, WireLogHoldsEveryHostByteByChannel) {
    DevsimProcess sim(TransportArgs(), true);
    {
        DevsimClient client(sim);
        EXPECT_EQ(client.Command("#status -o ping"), "OK>");
        EXPECT_EQ(client.Command("@"), "Unknown command!");
    }
    DevsimClient client(sim);
    EXPECT_EQ(client.Command("#status -o ping"), "OK>");
    // TCP traffic is logged under "tcp" and pty traffic under "serial".
    const std::string channel = std::string(GetParam()) == "lan" ? "tcp" : "serial";
    EXPECT_EQ(DevsimProcess::HostBytes(sim.wireLogPath(), channel),
              std::string("#status -o ping\n@\n#status -o ping\n"));
    // Every line is a note or a channel name and hexadecimal bytes.
    std::istringstream lines(ReadFile(sim.wireLogPath()));
    std::string line;
    int dataLines = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(
            std::regex_match(line, std::regex(R"((# .*)|((serial|tcp|udp) ([0-9a-f]{2})+))")))
            << line;
        // Notes start with '#', so every other line counts as data.
        dataLines += line[0] != '#';
    }
    EXPECT_GE(dataLines, 3);
}

}  // namespace
}  // namespace kv::test
