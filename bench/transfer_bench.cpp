// kv_bench_transfer: file transfers of the host library against kv_devsim,
// each beside a baseline measured in the same run, with the CPU time each
// side spent. See README.md beside this file.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bare_direct01_peer.h"
#include "bare_ymodem_peer.h"
#include "bench_files.h"
#include "bench_result.h"
#include "cli_getfile.h"
#include "crc_rates.h"
#include "host_transfer.h"
#include "lrzsz_copy.h"
#include "raw_copy.h"

namespace {

using namespace kv::bench;
using Link = HostTransfer::Link;
using Protocol = HostTransfer::Protocol;

// The paced rows are held against this rate as a byte rate, 11520 bytes per second.
constexpr uint32_t kPacedBaud = 115200;
constexpr double kPacedLineBytesPerSecond = kPacedBaud / 10.0;  // 8N1: ten bits per byte
constexpr double kCrcSecondsPerRow = 0.2;
// These strings serve as row names and also as the baseline names other rows carry, so a change
// here reaches both.
constexpr const char* kLrzsz = "lrzsz sb-k>rb";
constexpr const char* kLrzszData = "lrzsz data phase";
constexpr const char* kRawTcp = "raw tcp copy";
constexpr const char* kTcpToFile = "tcp copy + write";
// The groups --only accepts; the default Options enables all of them.
const char* const kGroups[] = {"crc", "tcp", "pty", "lrzsz", "paced", "udp", "e2e"};

const char kUsage[] =
    "usage: kv_bench_transfer [--rounds N] [--sizes LIST] [--paced-size SIZE]\n"
    "                         [--e2e-size SIZE] [--only GROUPS] [--devsim PATH]\n"
    "                         [--cmds PATH] [--work DIR]\n"
    "  --rounds N         rounds; each runs every row once; default 5\n"
    "  --sizes LIST       file sizes, comma-separated, with K or M (KiB, MiB);\n"
    "                     default 1M,16M,64M\n"
    "  --paced-size SIZE  file size for YMODEM at 115200 baud; default 64K\n"
    "  --e2e-size SIZE    file size for the whole kv_cmds -getfile; default 256M\n"
    "  --only GROUPS      some of crc,tcp,pty,lrzsz,paced,udp,e2e; default all\n"
    "  --devsim PATH      the simulator; default the one built beside this program\n"
    "  --cmds PATH        kv_cmds; default the one built beside this program\n"
    "  --work DIR         scratch directory; default $TMPDIR or /tmp\n";

struct Options {
    int rounds = 5;
    // Defaults are 1 MiB, 16 MiB and 64 MiB (1u << 20 is 1048576).
    std::vector<uint64_t> sizes{1u << 20, 16u << 20, 64u << 20};
    uint64_t pacedSize = 64u << 10;
    uint64_t e2eSize = 256u << 20;
    std::set<std::string> groups{std::begin(kGroups), std::end(kGroups)};
    // KV_DEVSIM_PATH and KV_CMDS_PATH are macros the build must define for this to compile.
    std::string devsim = KV_DEVSIM_PATH;
    std::string cmds = KV_CMDS_PATH;
    // Parse fills this from TMPDIR, /tmp or --work.
    std::string work;
};

// Accepts a positive decimal with an optional K or M and nothing after it: "64K" gives 65536 and
// "16M" gives 16777216, while "0", "1.5M" and "4096M" (4294967296, not below 2^32) fail.
bool ParseSize(const std::string& text, uint64_t& size) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    const std::string unit = end;
    // end at the start of the text means that no digit was read; a size of zero is also refused.
    if (end == text.c_str() || n == 0) return false;
    if (unit.empty()) {
        size = n;
    } else if (unit == "K" || unit == "k") {
        size = n << 10;
    } else if (unit == "M" || unit == "m") {
        size = n << 20;
    } else {
        return false;
    }
    // Transfers carry 32-bit lengths.
    return size < (1ull << 32);
}

// Empty text gives no parts, "a,,b" gives an empty middle part that ParseSize or the group check
// then rejects, and a trailing comma adds nothing.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    return parts;
}

// Every option takes a value, so --help or an option as the last word makes Parse fail, and main
// prints the usage. A later repeat of an option overwrites the earlier one.
bool Parse(int argc, char** argv, Options& o) {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR counts only when it is set and not empty.
    o.work = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (word == "--rounds") {
            // atoi gives 0 for a non-number, which the check refuses.
            o.rounds = std::atoi(value.c_str());
            if (o.rounds < 1) return false;
        } else if (word == "--e2e-size") {
            if (!ParseSize(value, o.e2eSize)) return false;
        } else if (word == "--cmds") {
            o.cmds = value;
        } else if (word == "--sizes") {
            o.sizes.clear();
            for (const std::string& part : Split(value)) {
                uint64_t size = 0;
                if (!ParseSize(part, size)) return false;
                o.sizes.push_back(size);
            }
            // An empty --sizes value leaves no size and is refused.
            if (o.sizes.empty()) return false;
        } else if (word == "--paced-size") {
            if (!ParseSize(value, o.pacedSize)) return false;
        } else if (word == "--only") {
            // --only replaces the default set, and repeats collapse in the set; an empty value
            // leaves no group, and Bench then measures no rows.
            o.groups.clear();
            for (const std::string& part : Split(value)) {
                if (std::find(std::begin(kGroups), std::end(kGroups), part) == std::end(kGroups))
                    return false;
                o.groups.insert(part);
            }
        } else if (word == "--devsim") {
            o.devsim = value;
        } else if (word == "--work") {
            o.work = value;
        } else {
            return false;
        }
    }
    return true;
}

// Returns the text of the first line that starts with key, with the colon and the one character
// after it cut off, or the whole line when it has no colon. It returns "?" when no line matches or
// the file cannot be read.
std::string FirstLineWith(const char* path, const char* key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "?";
}

// Heads the output with the local time, the kernel, the machine type, the number of online CPUs
// and the CPU model.
void PrintMachine() {
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
    utsname name{};
    uname(&name);
    std::printf("kv_bench_transfer  %s\n%s %s %s, %ld CPUs online: %s\n\n", date, name.sysname,
                name.release, name.machine, sysconf(_SC_NPROCESSORS_ONLN),
                FirstLineWith("/proc/cpuinfo", "model name").c_str());
}

// Holds the options, the shared setup and every Result of the run; each row is appended to
// results_ in order, and Report prints the new ones at once.
class Bench {
  public:
    // o_ is a reference, so the Options passed in must outlive the Bench, as main's local does.
    Bench(const Options& o, const std::string& workDir) : o_(o), setup_{o.devsim, workDir} {}

    // Every round runs every row once, in the same order, so that a change
    // of load on the machine meets all rows alike; the table shows each
    // row's median and range, and ratios between rows of the same round.
    void Run() {
        // round_ is a member because Raw, Host and Report stamp it into each Result.
        for (round_ = 1; round_ <= o_.rounds; ++round_) {
            std::fprintf(stderr, "-- round %d of %d\n", round_, o_.rounds);
            RunRound();
        }
        std::printf("\n%d rounds, interleaved\n\n", o_.rounds);
        PrintTable(results_);
    }

  private:
    // The groups run in a fixed order: CRC, the per-size rows, the whole getfile, then the paced
    // rows.
    void RunRound() {
        if (Wants("crc")) {
            // MeasureCrcs may append several rows, so Report prints everything from before to the
            // new end.
            for (size_t size : {size_t{1024}, size_t{64} << 10}) {
                const size_t before = results_.size();
                MeasureCrcs(size, kCrcSecondsPerRow, results_);
                Report(before, results_.size());
            }
        }
        for (uint64_t size : o_.sizes) {
            // RunSize is entered only when a group it handles is wanted, and it checks each group
            // again inside.
            if (Wants("tcp") || Wants("pty") || Wants("lrzsz") || Wants("udp")) RunSize(size);
        }
        if (Wants("e2e")) RunWholeGetFile();
        if (Wants("paced")) {
            // One paced file serves both directions and every round.
            const std::string file = SourceFile(o_.pacedSize);
            for (bool send : {true, false}) {
                // lineRateBaud has kv_devsim pace the line; relayed stays false.
                HostTransfer t{Link::Com, Protocol::Ymodem, send, kPacedBaud};
                Result& r = Host("YMODEM over a pty paced to 115200 baud",
                                 std::string("ymodem pty@115200 ") + (send ? "send" : "receive"), t,
                                 file, o_.pacedSize);
                // The paced rows compare against the line's own rate, not against another row.
                r.referenceRate = kPacedLineBytesPerSecond;
                r.referenceName = "line";
            }
        }
    }

    // A user's whole `kv_cmds -getfile` beside a plain copy over loopback
    // TCP into a file.
    void RunWholeGetFile() {
        const char* group = "whole kv_cmds -getfile over the LAN (direct01), pauses included";
        const std::string file = SourceFile(o_.e2eSize);
        // The whole file is held in memory for the plain copy, 256 MiB at the default size.
        const std::vector<uint8_t> data = Content(file);
        // The baseline row is appended first, then the getfile row that names it.
        Raw(group, kTcpToFile,
            [&](Result& r) { TcpCopyToFile(data, setup_.workDir + "/copy.bin", r); });
        const std::string name = "kv_cmds -getfile, kv_devsim";
        MeasureRow(name, {kTcpToFile}, [&](const std::string& rowName) {
            Raw(group, rowName,
                [&](Result& r) { CliGetFile(setup_, o_.cmds, file, o_.e2eSize, r); });
            // Raw has just appended the row, so back() is that row; the pointer is used before any
            // further append could move the vector.
            return &results_.back();
        });
    }

    // Measures a row with `measure(name)`, which returns the row's result,
    // and holds it against `baselines`.
    template <typename Measure>
    void MeasureRow(const std::string& name, std::vector<std::string> baselines, Measure measure) {
        // measure must return a pointer into results_ that is still valid, and the baselines go
        // onto the row it points at.
        measure(name)->baselines = std::move(baselines);
    }

    bool Wants(const char* group) const { return o_.groups.count(group) != 0; }

    // The test file of `size` bytes, written once per run.
    std::string SourceFile(uint64_t size) {
        // Example: 65536 bytes give data-65536.bin in the work directory.
        const std::string path = setup_.workDir + "/data-" + std::to_string(size) + ".bin";
        // written_ holds the sizes already on disk, so later groups and rounds reuse the file; a
        // failed write ends the program with status 1.
        if (written_.count(size) == 0 && !WriteRandomFile(path, size)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(1);
        }
        written_.insert(size);
        return path;
    }

    // A file that cannot be read gives an empty vector.
    static std::vector<uint8_t> Content(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    void RunSize(uint64_t size) {
        const std::string file = SourceFile(size);
        std::vector<uint8_t> data;
        // Only the tcp and pty rows use the bytes in memory; the lrzsz and udp rows get the file
        // path.
        if (Wants("tcp") || Wants("pty")) data = Content(file);
        if (Wants("tcp")) {
            const char* group = "direct01 over TCP loopback";
            Raw(group, kRawTcp, [&](Result& r) { RawTcpCopy(data, r); });
            Raw(group, kTcpToFile,
                [&](Result& r) { TcpCopyToFile(data, setup_.workDir + "/copy.bin", r); });
            for (bool send : {true, false}) {
                const auto measure = [&](const std::string& name) {
                    // Host returns a reference into results_, and its address is taken right after
                    // the append, before any other row moves the vector.
                    return &Host(group, name, {Link::Lan, Protocol::Direct01, send}, file, size);
                };
                // Name builds "direct01 tcp send" and "direct01 tcp receive".
                MeasureRow(Name("direct01 tcp", send), BaselinesOfTcp(send), measure);
            }
            for (bool send : {true, false}) {
                const auto measure = [&](const std::string& name) {
                    Raw(group, name, [&](Result& r) {
                        Direct01ToBarePeer(send, file, data, setup_.workDir + "/scratch.bin", r);
                    });
                    return &results_.back();
                };
                const std::string name = Name("direct01 tcp", send) + ", bare peer";
                MeasureRow(name, BaselinesOfTcp(send), measure);
            }
        }
        if (Wants("pty")) {
            const char* group = "direct01 and YMODEM over a pty";
            Raw(group, "raw pty copy", [&](Result& r) { RawPtyStream(data, r); });
            Raw(group, "raw pty 1029+ack", [&](Result& r) { RawPtyBlocks(data, r); });
            for (bool send : {true, false}) {
                // The baselines go onto the reference Host returns, before any other row is
                // appended.
                Host(group, Name("direct01 pty", send), {Link::Usb, Protocol::Direct01, send}, file,
                     size)
                    .baselines = {"raw pty copy"};
            }
            for (bool send : {true, false}) {
                Host(group, Name("ymodem pty", send), {Link::Com, Protocol::Ymodem, send}, file,
                     size)
                    .baselines = {"raw pty 1029+ack"};
            }
            Raw(group, "ymodem pty send, bare peer",
                [&](Result& r) { YmodemSendToBarePeer(file, size, r); });
            // back() is the row Raw just appended.
            results_.back().baselines = {"raw pty 1029+ack"};
        }
        // The lrzsz group is skipped without a message when sb or rb is missing.
        if (Wants("lrzsz") && LrzszAvailable()) {
            const char* group = "lrzsz sb -k to rb over ptys (the YMODEM baseline)";
            // LrzszCopy fills two results in one run, so they are stamped here rather than through
            // Raw, and Report covers both.
            Result whole;
            Result dataPhase;
            whole.group = dataPhase.group = group;
            whole.round = dataPhase.round = round_;
            whole.name = kLrzsz;
            dataPhase.name = kLrzszData;
            LrzszCopy(setup_.workDir, file, size, whole, dataPhase);
            results_.push_back(whole);
            results_.push_back(dataPhase);
            Report(results_.size() - 2, results_.size());
            // Our YMODEM on the same link shape: through the same kind of
            // relay between two ptys.
            for (bool send : {true, false}) {
                HostTransfer t{Link::Com, Protocol::Ymodem, send};
                // Relayed runs our YMODEM through the two-pty relay shape that lrzsz had; its rows
                // are held first against lrzsz's data phase, then against its whole run.
                t.relayed = true;
                Host(group, Name("ymodem pty", send) + ", relayed", t, file, size).baselines = {
                    kLrzszData, kLrzsz};
            }
        }
        if (Wants("udp")) {
            // The UDP rows carry no baselines.
            for (bool send : {true, false}) {
                Host("YMODEM over UDP loopback", Name("ymodem udp", send),
                     {Link::Lan, Protocol::Ymodem, send}, file, size);
            }
        }
    }

    // A send is held against the raw copy; a receive, which also stores
    // the bytes, against the copy that writes them to a file. A device
    // stores what it receives too, so the send also shows the second.
    static std::vector<std::string> BaselinesOfTcp(bool send) {
        if (send) return {kRawTcp, kTcpToFile};
        return {kTcpToFile, kRawTcp};
    }

    static std::string Name(const char* what, bool send) {
        return std::string(what) + (send ? " send" : " receive");
    }

    template <typename Measure>
    void Raw(const char* group, const std::string& name, Measure measure) {
        Result r;
        r.group = group;
        r.name = name;
        r.round = round_;
        measure(r);
        results_.push_back(r);
        Report(results_.size() - 1, results_.size());
    }

    Result& Host(const char* group, const std::string& name, const HostTransfer& t,
                 const std::string& file, uint64_t size) {
        Result r;
        r.group = group;
        r.name = name;
        r.round = round_;
        RunHostTransfer(setup_, t, file, size, r);
        results_.push_back(r);
        Report(results_.size() - 1, results_.size());
        return results_.back();
    }

    // A line on standard error per finished row, so a long run shows life.
    void Report(size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            // Stamps round_ again on each reported row, which covers rows that MeasureCrcs
            // appended.
            results_[i].round = round_;
            const Result& r = results_[i];
            // Rate() is divided by 1e6 for the MB/s column; a failed row shows its failure text
            // instead.
            std::fprintf(stderr, "%-32s %8s %s\n", r.name.c_str(), SizeText(r.size).c_str(),
                         r.ok ? (std::to_string(r.Rate() / 1e6) + " MB/s").c_str()
                              : ("FAILED: " + r.failure).c_str());
        }
    }

    const Options& o_;
    BenchSetup setup_;
    std::vector<Result> results_;
    // The sizes whose data file this run has already written.
    std::set<uint64_t> written_;
    int round_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        // Status 2 means a bad command line; status 1 means the work directory could not be made.
        return 2;
    }
    // MakeDir signals failure with an empty string, as the check below shows; all scratch files of
    // the run go into this new directory.
    const std::string workDir = MakeDir(options.work, "kv_bench_transfer");
    if (workDir.empty()) {
        std::fprintf(stderr, "cannot make a directory in %s\n", options.work.c_str());
        return 1;
    }
    PrintMachine();
    Bench(options, workDir).Run();
    std::error_code ignored;
    // The work directory and every data file in it are removed after the table is printed; errors
    // here are ignored.
    std::filesystem::remove_all(workDir, ignored);
    return 0;
}
