// kv_cmds -sendfile and -getfile end to end against the device simulator,
// over COM and USB (pseudo-terminal) and the LAN (loopback), with the wire
// log telling what the host sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "devsim_process.h"
#include "run_process.h"
#include "test_files.h"
#include "text_join.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::DevsimProcess;
using test::ProcessResult;
using test::RandomText;
using test::ReadFile;
using test::RunProcess;
using test::Workspace;
using test::WriteFile;

// The three transports the program is run over. Com and Usb both reach the simulator's
// pseudo-terminal and differ only in the arguments Run builds; Lan reaches it over loopback.
enum class Port { Com, Usb, Lan };

// Gives the parameterized suites their name suffixes and labels the failure messages. Any value
// that is not Com or Usb is labelled "Lan".
const char* PortName(Port p) {
    return p == Port::Com ? "Com" : p == Port::Usb ? "Usb" : "Lan";
}

// A package: ".QZ*" magic, a digest at byte 16, content after the header.
std::string Package(const char* magic, unsigned seed) {
    // The content is seeded random bytes, so the digest field at byte 16 holds whatever those
    // bytes happen to be. Only the first four bytes are overwritten.
    std::string bytes = RandomText(4096, seed);
    // This replaces four characters with all of `magic`. Callers pass four-character magics, so
    // the package stays 4096 bytes long.
    bytes.replace(0, 4, magic);
    return bytes;
}

// One simulator and the kv_cmds arguments that reach it.
class Device {
  public:
    // The simulator is started with its wire log on, so Commands, Datagrams and WireLog can show
    // later what the host sent. The `extra` fault and identity flags follow the transport flags.
    Device(Port port, std::vector<std::string> extra = {})
        : port_(port), sim_(Args(port, std::move(extra)), /*withWireLog=*/true) {}

    // Builds one kv_cmds command line as the port selection followed by `args`. The same simulator
    // serves every call, so files stored and commands logged add up across runs.
    ProcessResult Run(std::vector<std::string> args) const {
        std::vector<std::string> all;
        switch (port_) {
            case Port::Com:
                // Only COM passes a baud rate. USB names the same pseudo-terminal without one.
                all = {"-port", "COM", "-com_port", sim_.ptyPath(), "-com_baudrate", "115200"};
                break;
            case Port::Usb:
                all = {"-port", "USB", "-com_port", sim_.ptyPath()};
                break;
            case Port::Lan:
                // The LAN run takes the simulator's loopback address in place of a device path.
                all = {"-port", "LAN", "-com_port", sim_.lanAddress()};
                break;
        }
        all.insert(all.end(), args.begin(), args.end());
        // The 120000 limit goes to RunProcess with every run; the 3 MiB round trip and the
        // datagram-loss cases are the slowest users of it.
        return RunProcess(KV_CMDS_PATH, all, 120000);
    }
    ProcessResult Send(const fs::path& local, const std::string& dest,
                       std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {"-sendfile", local.string(), "-dest", dest};
        args.insert(args.end(), more.begin(), more.end());
        return Run(args);
    }
    ProcessResult Get(const std::string& devicePath, const fs::path& dest,
                      std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {"-getfile", devicePath, "-dest", dest.string()};
        args.insert(args.end(), more.begin(), more.end());
        return Run(args);
    }
    // Everything the host sent on the command channel, as text.
    std::string Commands() const {
        // COM and USB share the "serial" channel in the log, and the LAN command channel is "tcp".
        // The text covers every run against this device so far, which is why tests compare counts
        // before and after a run.
        return DevsimProcess::HostBytes(sim_.wireLogPath(), port_ == Port::Lan ? "tcp" : "serial");
    }
    // The host's UDP payloads only, which only LAN YMODEM transfers produce.
    std::string Datagrams() const { return DevsimProcess::HostBytes(sim_.wireLogPath(), "udp"); }
    // The raw log, which also carries the simulator's own notes such as "dropped sent datagram 3".
    std::string WireLog() const { return ReadFile(sim_.wireLogPath()); }
    fs::path Stored(const std::string& relative) const {
        // `relative` uses forward slashes under the store folder: the device path "\images\x.bin"
        // is stored at "images/x.bin".
        return fs::path(sim_.storeDir()) / relative;
    }

  private:
    static std::vector<std::string> Args(Port port, std::vector<std::string> extra) {
        // Starts with the transport flags; a LAN simulator gets port 0 on loopback, so each test
        // receives its own port.
        std::vector<std::string> args = port == Port::Lan
                                            ? std::vector<std::string>{"--lan", "127.0.0.1:0"}
                                            : std::vector<std::string>{"--serial"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    Port port_;
    DevsimProcess sim_;
};

// Overlapping matches count, because the next search starts one byte after the last match, not
// after its end. For example, "aaa" holds "aa" twice. An empty needle would count haystack.size()
// + 1.
size_t Count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1))
        ++n;
    return n;
}

class Transfers : public ::testing::TestWithParam<Port> {};

// Every TEST_P in Transfers runs three times, with the suffixes Com, Usb and Lan.
INSTANTIATE_TEST_SUITE_P(AllPorts, Transfers, ::testing::Values(Port::Com, Port::Usb, Port::Lan),
                         [](const auto& info) { return PortName(info.param); });

TEST_P(Transfers, RoundTripsAreByteIdentical) {
    Device device(GetParam());
    Workspace ws("kv-transfer");
    unsigned seed = 1;
    // The sizes run from empty, through one byte on each side of 1024, to a little over 64 KiB and
    // over 3 MiB. Each size gets its own seed, 1 to 6, so no two files match.
    for (size_t size : {size_t{0}, size_t{1}, size_t{1024}, size_t{1025}, size_t{65537},
                        size_t{3 * 1024 * 1024 + 7}}) {
        // Names such as "f1025.bin" keep every size's file apart on both sides.
        const std::string name = test::Join({"f", std::to_string(size), ".bin"});
        const std::string bytes = RandomText(size, seed++);
        WriteFile(ws.Path(name), bytes);

        // The folder is given without a final backslash; the file still lands at images/<name> in
        // the store.
        ProcessResult r = device.Send(ws.Path(name), "\\images");
        ASSERT_EQ(r.exitStatus, 0) << size << ": " << r.out;
        // A successful transfer prints nothing at all.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFile(device.Stored("images/" + name)), bytes) << size;

        r = device.Get("\\images\\" + name, ws.Out());
        ASSERT_EQ(r.exitStatus, 0) << size << ": " << r.out;
        EXPECT_EQ(r.out, "");
        // The fetched copy must equal the bytes written locally, not merely the stored copy.
        EXPECT_EQ(ReadFile(ws.Out() / name), bytes) << size;
    }
    // Nothing but the fetched files is left in the folder.
    size_t entries = 0;
    // Only regular files are counted. Six sizes give six files, so a temporary file left by any
    // receive would push the count above six.
    for (const auto& e : fs::directory_iterator(ws.Out())) entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 6u);
}

TEST_P(Transfers, TheProtocolFollowsThePortAndTheDevice) {
    const Port port = GetParam();
    Workspace ws("kv-transfer");
    WriteFile(ws.Path("p.bin"), RandomText(3000, 7));
    // With the simulator's default identity, a COM or LAN transfer uses ymodem and a USB transfer
    // uses direct01.
    const bool ymodem = port == Port::Com || port == Port::Lan;  // default identity: version 11
    {
        Device device(port);
        ASSERT_EQ(device.Send(ws.Path("p.bin"), "\\images").exitStatus, 0);
        ASSERT_EQ(device.Get("\\images\\p.bin", ws.Out()).exitStatus, 0);
        const std::string commands = device.Commands();
        const std::string word = ymodem ? "ymodem" : "direct01";
        // Both commands must name the same device path and end with the protocol word and a
        // newline.
        EXPECT_NE(commands.find("#fs -o send -f \\images\\p.bin -p " + word + "\n"),
                  std::string::npos)
            << commands;
        EXPECT_NE(commands.find("#fs -o receive -f \\images\\p.bin -p " + word + "\n"),
                  std::string::npos);
        // The identity is asked before every send, and before a receive on
        // the LAN only.
        EXPECT_EQ(Count(commands, "#sys -o get -p ver -v sys\n"), port == Port::Lan ? 2u : 1u);
        // One ping follows each of the two transfers.
        EXPECT_EQ(Count(commands, "#status -o ping\n"), 2u);
        if (port == Port::Lan) {
            // Each YMODEM transfer starts with its preamble datagram.
            const std::string datagrams = device.Datagrams();
            // The first transfer's preamble must open the host's datagram stream, and the second
            // transfer's preamble must be found after those two bytes.
            ASSERT_GE(datagrams.size(), 2u);
            EXPECT_EQ(datagrams.substr(0, 2), std::string("\x00\x02", 2));
            EXPECT_NE(datagrams.find(std::string("\x00\x01", 2), 2), std::string::npos);
        }
    }
    if (port == Port::Lan) {
        // A device whose version does not begin with 11 or 01 gets direct01.
        Device device(port, {"--identity", "\"voduro01\",\"(c) Vornakite\",\"12.00\""});
        ASSERT_EQ(device.Send(ws.Path("p.bin"), "\\images").exitStatus, 0);
        // p.bin is already in ws.Out() from the first device's receive, and this receive passes
        // "-force TRUE" over it.
        ASSERT_EQ(device.Get("\\images\\p.bin", ws.Out(), {"-force", "TRUE"}).exitStatus, 0);
        EXPECT_NE(device.Commands().find("-p direct01\n"), std::string::npos);
        EXPECT_EQ(device.Datagrams(), "");
    }
}

TEST(TransferRules, IdenticalPackagesAreSkippedUnlessForced) {
    Device device(Port::Com);
    Workspace ws("kv-transfer");
    // The magic is lower-case here; IsPackageHeader matches it in any case, so the digest is still
    // asked.
    WriteFile(ws.Path("pkg.bin"), Package(".qz*", 3));  // lower-case magic counts
    // The destination ends with a backslash here, and the next send omits it. Both name
    // \images\pkg.bin, so the digest query of the second send finds the stored copy.
    ASSERT_EQ(device.Send(ws.Path("pkg.bin"), "\\images\\").exitStatus, 0);
    const size_t sendsAfterFirst = Count(device.Commands(), "#fs -o send");
    // The first send asked for the digest once and sent anyway, since it finished with exit status
    // 0 and the store was empty before it.
    EXPECT_EQ(Count(device.Commands(), "#fs -o get -p info -f \\images\\pkg.bin -r md5\n"), 1u);

    // The device reports the stored package's digest: nothing is sent again,
    // not even the closing ping.
    ProcessResult r = device.Send(ws.Path("pkg.bin"), "\\images");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Count(device.Commands(), "#fs -o send"), sendsAfterFirst);
    // The count stays at the first send's single ping, so a skipped send never reaches the ping
    // step.
    EXPECT_EQ(Count(device.Commands(), "#status -o ping\n"), 1u);

    // "true", "TRUE" and "False" appear across these runs: both spellings of true force a transfer
    // and "False" does not.
    r = device.Send(ws.Path("pkg.bin"), "\\images", {"-force", "true"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(Count(device.Commands(), "#fs -o send"), sendsAfterFirst + 1);

    // The same on receive: a local copy of the package is kept as it is.
    fs::copy_file(ws.Path("pkg.bin"), ws.Out() / "pkg.bin");
    // The local copy holds the same bytes, so the digest matches and no receive command goes out,
    // yet the exit status is 0.
    r = device.Get("\\images\\pkg.bin", ws.Out());
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(Count(device.Commands(), "#fs -o receive"), 0u);
    r = device.Get("\\images\\pkg.bin", ws.Out(), {"-force", "False"});
    EXPECT_EQ(Count(device.Commands(), "#fs -o receive"), 0u);
    r = device.Get("\\images\\pkg.bin", ws.Out(), {"-force", "TRUE"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(Count(device.Commands(), "#fs -o receive"), 1u);

    // A file that is no package is never asked about.
    WriteFile(ws.Path("plain.bin"), "QZ* is not at the start");
    // The text contains "QZ*" but does not start with ".QZ", so it is no package. Both sends go
    // out, and neither one asks for a digest.
    ASSERT_EQ(device.Send(ws.Path("plain.bin"), "\\images").exitStatus, 0);
    ASSERT_EQ(device.Send(ws.Path("plain.bin"), "\\images").exitStatus, 0);
    EXPECT_EQ(Count(device.Commands(), "plain.bin -r md5"), 0u);
    EXPECT_EQ(Count(device.Commands(), "#fs -o send -f \\images\\plain.bin"), 2u);
}

TEST(TransferRules, PackageFilesToARarore01DeviceEndWithLliop) {
    Workspace ws("kv-transfer");
    WriteFile(ws.Path("fw.QZP"), Package(".QZ*", 4));
    WriteFile(ws.Path("fw.bin"), Package(".QZ*", 5));
    // The whole command, newline included, must be the only text after the last ping.
    const std::string lliop = "#sys -o set -p lliop -s 0 -f \"{0}\"\n";
    {
        // The identity reply names the RARORE01 core that IsRarore01Core looks for.
        Device device(Port::Com, {"--identity", "\"RARORE01\",\"(c) Vornakite\",\"2.1\""});
        ASSERT_EQ(device.Send(ws.Path("fw.QZP"), "\\pkg").exitStatus, 0);
        const std::string commands = device.Commands();
        const size_t ping = commands.rfind("#status -o ping\n");
        ASSERT_NE(ping, std::string::npos);
        // 16 is the length of "#status -o ping\n", so the substring starts just after that ping.
        EXPECT_EQ(commands.substr(ping + 16), lliop);
        ASSERT_EQ(device.Send(ws.Path("fw.bin"), "\\pkg").exitStatus, 0);
        // The same package bytes under ".bin" add no second lliop command.
        EXPECT_EQ(Count(device.Commands(), lliop), 1u);  // not for another extension
    }
    {
        // The default identity names another core, so even a .QZP package gets no lliop.
        Device device(Port::Com);  // another core
        ASSERT_EQ(device.Send(ws.Path("fw.QZP"), "\\pkg").exitStatus, 0);
        EXPECT_EQ(Count(device.Commands(), "lliop"), 0u);
    }
}

TEST(TransferRules, NameLengthLimits) {
    Device device(Port::Com);
    Workspace ws("kv-transfer");
    // The names are 44, 45 and 46 characters long, ".bin" included. A send accepts 44 but not 45,
    // and a receive accepts 45 but not 46.
    const std::string name44 = std::string(40, 'a') + ".bin";
    const std::string name45 = std::string(41, 'b') + ".bin";
    const std::string name46 = std::string(42, 'c') + ".bin";
    // The 46-character name is only ever fetched, so it is never written locally.
    for (const std::string& n : {name44, name45}) WriteFile(ws.Path(n), "data");
    EXPECT_EQ(device.Send(ws.Path(name44), "\\n").exitStatus, 0);
    ProcessResult r = device.Send(ws.Path(name45), "\\n");
    // The name is refused before anything reaches the device, with exit status 2 and the 8+3
    // message.
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "Error. Invalid file name. It must be in the 8+3 format.\n");
    EXPECT_EQ(Count(device.Commands(), name45), 0u);  // nothing went out for it

    // The two long names are put straight into the store, because a send could not place them
    // there.
    WriteFile(device.Stored("n/" + name45), "forty-five");
    WriteFile(device.Stored("n/" + name46), "forty-six");
    r = device.Get("\\n\\" + name45, ws.Out());
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(ReadFile(ws.Out() / name45), "forty-five");
    r = device.Get("\\n\\" + name46, ws.Out());
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "Error. Invalid file name. It must be in the 8+3 format.\n");
    EXPECT_EQ(Count(device.Commands(), name46), 0u);
}

// Each case refuses one command or corrupts one check. The printed message depends on both the
// step and the port: a refused receive reads "file reading" on COM and "file transmission" on USB.
TEST(TransferRules, RefusalsAndFailuresAtEachStep) {
    Workspace ws("kv-transfer");
    WriteFile(ws.Path("x.bin"), RandomText(5000, 9));
    const struct {
        Port port;
        std::vector<std::string> faults;
        bool send;
        const char* printed;
    } cases[] = {
        {Port::Com,
         {"--refuse", "#fs -o send"},
         true,
         "Error. An error occurred during the file transmission.\n"},
        {Port::Com,
         {"--refuse", "#sys -o get -p ver"},
         true,
         "Error. An error occurred during the file transmission.\n"},
        {Port::Com,
         {"--refuse", "#fs -o receive"},
         false,
         "Error. An error occurred during the file reading.\n"},
        {Port::Usb,
         {"--refuse", "#fs -o receive"},
         false,
         "Error. An error occurred during the file transmission.\n"},
        {Port::Lan,
         {"--refuse", "#sys -o get -p ver"},
         false,
         "Error. An error occurred during the file reception.\n"},
        {Port::Usb,
         {"--wrong-crc32"},
         true,
         "Error. An error occurred during the file transmission.\n"},
        {Port::Com,
         {"--refuse", "#status -o ping"},
         true,
         "Error. An error occurred during the file transmission.\n"},
    };
    for (const auto& k : cases) {
        Device device(k.port, k.faults);
        // A stored x.bin exists in every case, so a receive fails from the fault alone and not
        // from a missing file.
        WriteFile(device.Stored("images/x.bin"), "stored");
        const ProcessResult r = k.send ? device.Send(ws.Path("x.bin"), "\\images")
                                       : device.Get("\\images\\x.bin", ws.Out());
        // faults[0] is the flag ("--refuse" or "--wrong-crc32"), which is enough to tell the cases
        // apart beside the port.
        EXPECT_EQ(r.out, k.printed) << PortName(k.port) << " " << k.faults[0];
        EXPECT_EQ(r.exitStatus, 2);
    }
    Device device(Port::Com);
    // missing.bin was never written. The source cannot be opened, and the run reports it with exit
    // status 2.
    const ProcessResult r = device.Send(ws.Path("missing.bin"), "\\images");
    EXPECT_EQ(r.out, "Error. Unable to open file. Please check the file name and path.\n");
    EXPECT_EQ(r.exitStatus, 2);
}

TEST(TransferRules, AFailedReceiveLeavesTheEarlierFileAlone) {
    Workspace ws("kv-transfer");
    const std::string earlier = "the earlier local file";
    // The same "12.00" version as in the protocol test: on the LAN this device gets direct01, so
    // the first two cases cover both LAN protocols.
    const std::string identity = "\"voduro01\",\"(c) Vornakite\",\"12.00\"";  // direct01 on LAN
    const struct {
        Port port;
        std::vector<std::string> faults;
    } cases[] = {
        {Port::Lan, {"--identity", identity, "--close-mid-transfer"}},
        {Port::Lan, {"--close-mid-transfer"}},
        {Port::Com, {"--refuse", "#fs -o receive"}},
        {Port::Com, {"--refuse", "#status -o ping"}},
        {Port::Usb, {"--wrong-crc32"}},
    };
    for (const auto& k : cases) {
        Device device(k.port, k.faults);
        // A 2 MiB file keeps the transfer running long enough for a fault to strike partway
        // through.
        WriteFile(device.Stored("images/big.bin"), RandomText(2 * 1024 * 1024, 11));
        // The earlier local file sits at the target before each case. After the failure it must
        // still hold these exact bytes.
        WriteFile(ws.Out() / "big.bin", earlier);
        const ProcessResult r = device.Get("\\images\\big.bin", ws.Out());
        // faults.back() is the last flag, which tells the two --close-mid-transfer cases apart
        // only by the protocol the identity picks.
        EXPECT_EQ(r.exitStatus, 2) << PortName(k.port) << " " << k.faults.back();
        EXPECT_EQ(ReadFile(ws.Out() / "big.bin"), earlier)
            << PortName(k.port) << " " << k.faults.back();
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(ws.Out())) {
            ++entries;
            EXPECT_EQ(e.path().filename(), "big.bin");  // no temporary file left behind
        }
        // Exactly one entry means that neither a partial file nor a temporary file survived the
        // failure.
        EXPECT_EQ(entries, 1u);
    }
}

TEST(TransferRules, DestinationsWithAndWithoutAFinalBackslash) {
    Device device(Port::Usb);
    Workspace ws("kv-transfer");
    WriteFile(ws.Path("d.bin"), "payload");
    // The first destination has no final backslash and the second has one. Both store d.bin
    // directly in the named folder.
    ASSERT_EQ(device.Send(ws.Path("d.bin"), "\\one").exitStatus, 0);
    ASSERT_EQ(device.Send(ws.Path("d.bin"), "\\two\\").exitStatus, 0);
    EXPECT_EQ(ReadFile(device.Stored("one/d.bin")), "payload");
    EXPECT_EQ(ReadFile(device.Stored("two/d.bin")), "payload");
    // The device is told "\two\d.bin", with one backslash between the folder and the name, not
    // two.
    EXPECT_NE(device.Commands().find("-f \\two\\d.bin -p"), std::string::npos);

    fs::create_directories(ws.Path("a/b"));
    for (const std::string& dest :
         {ws.Path("a").string(), ws.Path("a/b").string() + "/", ws.Path("a").string() + "\\"}) {
        // a/d.bin is written by both the first and the third receive, and "-force true" lets the
        // third one replace it.
        ASSERT_EQ(device.Get("\\one\\d.bin", dest, {"-force", "true"}).exitStatus, 0) << dest;
    }
    EXPECT_EQ(ReadFile(ws.Path("a/d.bin")), "payload");
    EXPECT_EQ(ReadFile(ws.Path("a/b/d.bin")), "payload");
}

// One datagram lost on a LAN YMODEM transfer, in either direction and on
// either side's data or replies: the side waiting for a block asks for it
// with NAK after its wait, the block goes out again, and the file arrives
// whole. The cases wait for the protocol's time-outs, so they run side by
// side.
TEST(TransferRules, OneLostDatagramOnTheLanIsRecovered) {
    // The 5000 bytes take more than one data block, so a block 2 exists to lose.
    const std::string content = RandomText(5000, 21);
    const struct {
        const char* what;
        bool send;
        std::vector<std::string> faults;
        const char* note;
    } cases[] = {
        {"device's data block 2", false, {"--drop-datagram", "3"}, "dropped sent datagram 3"},
        {"host's ACK of block 1", false, {"--drop-host-datagram", "4"}, "dropped host datagram 4"},
        {"host's data block 2", true, {"--drop-host-datagram", "3"}, "dropped host datagram 3"},
        {"device's ACK of block 1", true, {"--drop-datagram", "4"}, "dropped sent datagram 4"},
    };
    std::vector<std::future<std::string>> runs;
    for (const auto& k : cases) {
        // Each run has its own simulator and workspace, so the runs share no files or ports. The
        // lambda reads `k` and `content` by reference; both live until the loop at the end has
        // collected every result.
        runs.push_back(std::async(std::launch::async, [&]() -> std::string {
            Device device(Port::Lan, k.faults);
            Workspace ws("kv-transfer");
            ProcessResult r;
            std::string arrived;
            if (k.send) {
                WriteFile(ws.Path("d.bin"), content);
                r = device.Send(ws.Path("d.bin"), "\\lan");
                arrived = ReadFile(device.Stored("lan/d.bin"));
            } else {
                WriteFile(device.Stored("lan/d.bin"), content);
                r = device.Get("\\lan\\d.bin", ws.Out());
                arrived = ReadFile(ws.Out() / "d.bin");
            }
            // The note must appear in the log first, so a case whose fault never fired fails
            // instead of passing vacuously.
            if (device.WireLog().find(k.note) == std::string::npos) return "nothing was dropped";
            if (r.exitStatus != 0) return "exit " + std::to_string(r.exitStatus) + ": " + r.out;
            // An empty result means success; any other text says what went wrong and is shown
            // beside the case.
            return arrived == content ? "" : "the file differs";
        }));
    }
    // The results are collected in case order. get() waits for each run, so the test ends only
    // after all of them have finished.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(runs[i].get(), "") << cases[i].what;
}

// Sources the transfers cannot carry whole are refused before the send
// command, with the error of a source that cannot be opened (a file of
// 4 GiB or more, whose length the transfers' 32 bits would cut; a FIFO,
// whose open would wait for a writer), or of a name that does not fit
// block 0 (a character whose UTF-16 unit has a low byte of 0 would end the
// name there; direct01 carries no block 0 and sends it).
TEST(TransferRules, SourcesThatCannotBeSentWholeAreRefusedFirst) {
    Workspace ws("kv-transfer");
    const fs::path exact = ws.Path("four.bin");
    const fs::path beyond = ws.Path("beyond.bin");
    WriteFile(exact, "");
    WriteFile(beyond, "");
    // Exactly 2^32 bytes is already too large: the length does not fit in 32 bits and would wrap
    // to 0.
    fs::resize_file(exact, uint64_t{1} << 32);  // sparse: no disk space taken
    fs::resize_file(beyond, (uint64_t{1} << 32) + 100);
    const fs::path fifo = ws.Path("fifo.bin");
    // The FIFO has no writer, so an open of it for reading would block.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // In UTF-16, U+0100 is 0x0100 and U+4E00 is 0x4E00, both with a low byte of 0. U+1F600 is the
    // pair 0xD83D 0xDE00, whose second unit also ends in 0.
    const fs::path macron = ws.Path("\xc4\x80.bin");         // U+0100
    const fs::path ideograph = ws.Path("\xe4\xb8\x80.bin");  // U+4E00
    const fs::path emoji = ws.Path("\xf0\x9f\x98\x80.bin");  // U+1F600
    // All three names hold the same 1500 bytes, so any refusal comes from the name alone.
    for (const fs::path& p : {macron, ideograph, emoji}) WriteFile(p, RandomText(1500, 4));
    const std::string cannotOpen =
        "Error. Unable to open file. Please check the file name and path.\n";
    const std::string badName = "Error. Invalid file name. It must be in the 8+3 format.\n";
    const struct {
        Port port;
        fs::path source;
        // A null pointer marks the one case that must be sent: a macron name on USB, where
        // direct01 carries no block 0.
        const char* printed;  // nullptr: sent
    } cases[] = {
        {Port::Com, exact, cannotOpen.c_str()},  {Port::Com, beyond, cannotOpen.c_str()},
        {Port::Usb, beyond, cannotOpen.c_str()}, {Port::Lan, beyond, cannotOpen.c_str()},
        {Port::Com, fifo, cannotOpen.c_str()},   {Port::Usb, fifo, cannotOpen.c_str()},
        {Port::Com, macron, badName.c_str()},    {Port::Com, ideograph, badName.c_str()},
        {Port::Lan, emoji, badName.c_str()},     {Port::Usb, macron, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(PortName(k.port)) + " " + k.source.filename().string());
        Device device(k.port);
        const ProcessResult r = device.Send(k.source, "\\in");
        if (k.printed == nullptr) {
            EXPECT_EQ(r.exitStatus, 0) << r.out;
            // The stored copy must match the source byte for byte, with the name kept as it was.
            EXPECT_EQ(ReadFile(device.Stored("in/" + k.source.filename().string())),
                      ReadFile(k.source));
            continue;
        }
        EXPECT_EQ(r.out, k.printed);
        EXPECT_EQ(r.exitStatus, 2);
        // No send command means the refusal came before the transfer started, not from the device.
        EXPECT_EQ(Count(device.Commands(), "#fs -o send"), 0u);
        // Nothing was created under the name in the store either.
        EXPECT_FALSE(fs::exists(device.Stored("in/" + k.source.filename().string())));
    }
}

// A target that another program holds locked is refused as an exclusive
// create of it would be, and a FIFO or other special file at the target is
// refused without being opened for reading (that open would wait for a
// writer). Nothing is asked of the device; the target stays as it was.
TEST(TransferRules, ALockedOrSpecialTargetIsRefused) {
    const std::string reception = "Error. An error occurred during the file reception.\n";
    const struct {
        const char* what;
        // A shared lock is refused just as an exclusive one is.
        int lock;  // flock mode held by the test, or 0
        bool fifo;
        bool force;
    } cases[] = {
        {"exclusive lock", LOCK_EX, false, false},
        {"shared lock", LOCK_SH, false, false},
        {"exclusive lock, forced", LOCK_EX, false, true},
        {"FIFO", 0, true, false},
        {"FIFO, forced", 0, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Device device(Port::Com);
        Workspace ws("kv-transfer");
        WriteFile(device.Stored("images/t.bin"), RandomText(3000, 5));
        const fs::path target = ws.Out() / "t.bin";
        // -1 means no descriptor to close, which is the FIFO case.
        int holder = -1;
        if (k.fifo) {
            ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
        } else {
            WriteFile(target, "earlier");
            // O_CLOEXEC keeps this descriptor, and with it the lock, out of any program started by
            // exec, such as kv_cmds.
            holder = open(target.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(flock(holder, k.lock), 0);
        }
        // The forced cases show that "-force true" does not get past a lock or a FIFO.
        const ProcessResult r = device.Get(
            "\\images\\t.bin", ws.Out(),
            k.force ? std::vector<std::string>{"-force", "true"} : std::vector<std::string>{});
        // The lock is released only after the run has finished, so kv_cmds ran the whole time with
        // the lock held.
        if (holder >= 0) close(holder);
        EXPECT_EQ(r.out, reception);
        EXPECT_EQ(r.exitStatus, 2);
        // The refusal comes before the receive command, so the device is asked for nothing.
        EXPECT_EQ(Count(device.Commands(), "#fs -o receive"), 0u);
        if (k.fifo) {
            // The FIFO must still be a FIFO: nothing replaced it with a regular file.
            EXPECT_TRUE(fs::is_fifo(target));
        } else {
            EXPECT_EQ(ReadFile(target), "earlier");
        }
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(ws.Out())) {
            ++entries;
            EXPECT_EQ(e.path().filename(), "t.bin");  // no temporary file left behind
        }
        // The target is the only entry, so no temporary file was left behind.
        EXPECT_EQ(entries, 1u);
    }
}

}  // namespace
}  // namespace kv
