// kv_bench_gang: kv_gang sending one file to many simulated devices at once.
// For each device count (LAN devices on loopback, and pty devices) it starts
// that many kv_devsim, runs kv_gang -sendfile over all of them, checks every
// stored copy, and records the aggregate rate, kv_gang's CPU time and peak
// memory, and the simulators' CPU time. Rows run once per round, rounds
// interleave the rows, and the table shows medians with their ranges.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_files.h"
#include "child_process.h"
#include "devsim_process.h"

namespace {

namespace fs = std::filesystem;
using kv::test::ChildProcess;
using kv::test::DevsimProcess;

// One row of the table: the link type and the number of simulated devices. Name() gives labels
// such as "16 LAN" or "16 pty".
struct Config {
    bool lan = true;
    int devices = 1;
    std::string Name() const { return std::to_string(devices) + (lan ? " LAN" : " pty"); }
};

// What one round of one Config yields. gangPeakMiB comes from kv_gang's peak resident size, and
// simCpu is the sum over every simulator in the round.
struct Measure {
    bool ok = false;
    std::string failure;
    double seconds = 0;
    double gangCpu = 0;
    double simCpu = 0;
    double gangPeakMiB = 0;
};

// Monotonic seconds, so changes to the wall clock cannot distort the transfer times.
double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Runs kv_gang to its end; its own CPU time and peak resident size.
bool RunGang(const std::vector<std::string>& args, Measure& m) {
    ChildProcess gang;
    ChildProcess::Io io;
    io.stdinFd = STDIN_FILENO;
    io.stderrFd = STDERR_FILENO;
    // kv_gang gets the benchmark's own stdin and stderr, so its progress and errors show up
    // directly.
    if (!gang.Start(args, io) || !gang.Wait(-1)) return false;
    m.gangCpu = gang.cpuSeconds();
    m.gangPeakMiB = gang.peakKiB() / 1024.0;  // kilobytes on Linux
    return gang.exitStatus() == 0;
}

// Starts one kv_devsim per device, each with a store of its own, and adds a -device argument per
// simulator. It then runs kv_gang once over all of them and checks every stored copy.
Measure RunOnce(const Config& c, const std::string& devsim, const std::string& gang,
                const std::string& work, const std::string& file) {
    Measure m;
    std::vector<std::unique_ptr<DevsimProcess>> sims;
    std::vector<std::string> stores;
    std::vector<std::string> args{gang, "-json", "TRUE", "-sendfile", file, "-dest", "\\bench"};
    for (int i = 0; i < c.devices; ++i) {
        stores.push_back(kv::bench::MakeDir(work, "store"));
        std::vector<std::string> mode = c.lan ? std::vector<std::string>{"--lan", "127.0.0.1:0"}
                                              : std::vector<std::string>{"--serial"};
        mode.insert(mode.end(), {"--store", stores.back()});
        try {
            sims.push_back(std::make_unique<DevsimProcess>(devsim, mode, work + "/devsim.log"));
        } catch (const std::exception& e) {
            m.failure = e.what();
            return m;
        }
        const DevsimProcess& sim = *sims.back();
        // LAN devices are addressed by their loopback address, and pty devices by the pty path
        // followed by ",115200".
        args.insert(args.end(), {"-device", c.lan ? "LAN " + sim.lanAddress()
                                                  : "COM " + sim.ptyPath() + ",115200"});
    }
    // Only kv_gang's run is timed, not simulator start-up.
    const double start = Now();
    const bool ran = RunGang(args, m);
    m.seconds = Now() - start;
    // Simulators are stopped only after kv_gang has ended, so their CPU times cover the whole
    // transfer.
    for (auto& s : sims) {
        s->Stop();
        m.simCpu += s->cpuSeconds();
    }
    m.ok = ran;
    if (!ran) m.failure = "kv_gang failed";
    // Copies are compared only while the round is still ok, so the first mismatch sets the
    // failure. Every store is removed either way.
    for (const std::string& store : stores) {
        if (m.ok && !kv::bench::SameContent(file, store + "/bench/data.bin")) {
            m.ok = false;
            m.failure = "a stored copy differs";
        }
        fs::remove_all(store);
    }
    return m;
}

// Takes the upper middle element for even counts: {1,2,3,4} gives 3. An empty vector gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Formats "median (min-max)" with one printf format, for example "33.6 (31.2-34.0)" for "%.1f".
std::string Range(const std::vector<double>& v, const char* format) {
    char text[128];
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    char a[32], b[32], m[32];
    std::snprintf(m, sizeof m, format, Median(v));
    std::snprintf(a, sizeof a, format, *lo);
    std::snprintf(b, sizeof b, format, *hi);
    std::snprintf(text, sizeof text, "%s (%s-%s)", m, a, b);
    return text;
}

// strtoull stops at the suffix letter: "16M" gives 16 << 20 = 16777216, "64K" gives 65536, and
// "1000" stays 1000.
uint64_t ParseSize(const std::string& text) {
    const uint64_t n = std::strtoull(text.c_str(), nullptr, 10);
    if (text.back() == 'M') return n << 20;
    if (text.back() == 'K') return n << 10;
    return n;
}

// Splits a comma list into counts: "1,4,16" gives {1,4,16}. The last piece runs to the end because
// comma - pos with npos takes the rest.
std::vector<int> ParseCounts(const std::string& text) {
    std::vector<int> counts;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t comma = text.find(',', pos);
        counts.push_back(std::atoi(text.substr(pos, comma - pos).c_str()));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    std::string devsim = KV_DEVSIM_PATH, gang = KV_GANG_PATH;
    std::string work = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    uint64_t size = 16u << 20;
    int rounds = 3;
    std::vector<int> lanCounts{1, 4, 16, 64};
    std::vector<int> ptyCounts{16};
    // Options come in pairs. A lone trailing option is ignored because i + 1 must stay below argc.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--size")
            size = ParseSize(value);
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(value.c_str()));
        else if (option == "--lan")
            lanCounts = ParseCounts(value);
        else if (option == "--pty")
            ptyCounts = ParseCounts(value);
        else if (option == "--work")
            work = value;
        else {
            std::fprintf(stderr,
                         "usage: kv_bench_gang [--size 16M] [--rounds 3] [--lan 1,4,16,64] "
                         "[--pty 16] [--work DIR]\n");
            return 2;
        }
    }
    // All stores and the source file live below one fresh folder, which is removed after the last
    // round.
    work = kv::bench::MakeDir(work, "kv-bench-gang");
    const std::string file = work + "/data.bin";
    if (!kv::bench::WriteRandomFile(file, size)) return 1;

    std::vector<Config> configs;
    for (int n : lanCounts) configs.push_back({true, n});
    for (int n : ptyCounts) configs.push_back({false, n});
    std::vector<std::vector<Measure>> results(configs.size());
    // Each round runs every config once, in the same order. Slow drift of the machine therefore
    // spreads over all rows instead of landing on one.
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < configs.size(); ++i) {
            const Measure m = RunOnce(configs[i], devsim, gang, work, file);
            std::fprintf(stderr, "round %d %-8s %s %.2f s\n", r + 1, configs[i].Name().c_str(),
                         m.ok ? "ok" : m.failure.c_str(), m.seconds);
            results[i].push_back(m);
        }
    }
    fs::remove_all(work);

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf(
        "kv_gang -sendfile, %.0f MiB to each device, %d rounds, %u cores: median (min-max)\n",
        size / 1048576.0, rounds, cores);
    std::printf("%-8s %-24s %-22s %-22s %-18s %s\n", "devices", "aggregate MB/s", "kv_gang CPU s",
                "simulators CPU s", "kv_gang peak MiB", "added per device KiB");
    // singlePeakMiB comes from the 1-device LAN row and is the base for the per-device memory
    // figure. It stays 0 when no such row was run.
    double singleLan = 0;
    double singlePeakMiB = 0;
    for (size_t i = 0; i < configs.size(); ++i) {
        if (configs[i].lan && configs[i].devices == 1) {
            std::vector<double> peak;
            for (const Measure& m : results[i]) peak.push_back(m.gangPeakMiB);
            singlePeakMiB = Median(peak);
        }
    }
    for (size_t i = 0; i < configs.size(); ++i) {
        std::vector<double> rate, cpu, sim, peak, perDevice;
        bool allOk = true;
        for (const Measure& m : results[i]) {
            allOk = allOk && m.ok;
            // Aggregate rate in MB/s: 4 devices x 16777216 bytes in 2 s gives 4 x 16777216 / 2 /
            // 1e6 = 33.6.
            rate.push_back(configs[i].devices * static_cast<double>(size) / m.seconds / 1e6);
            cpu.push_back(m.gangCpu);
            sim.push_back(m.simCpu);
            peak.push_back(m.gangPeakMiB);
            // What each device adds to the peak of a one-device run.
            perDevice.push_back(configs[i].devices > 1 ? (m.gangPeakMiB - singlePeakMiB) * 1024 /
                                                             (configs[i].devices - 1)
                                                       : 0);
        }
        // singleLan is set before the next loop uses it as the bound for every row.
        if (configs[i].lan && configs[i].devices == 1) singleLan = Median(rate);
        std::printf("%-8s %-24s %-22s %-22s %-18s %s%s\n", configs[i].Name().c_str(),
                    Range(rate, "%.1f").c_str(), Range(cpu, "%.2f").c_str(),
                    Range(sim, "%.2f").c_str(), Range(peak, "%.1f").c_str(),
                    Range(perDevice, "%.0f").c_str(), allOk ? "" : "  (FAILED rounds)");
    }
    // Against what the CPUs allow: the single device's rate times the cores
    // (the bound when one device is CPU-bound), and the share of all cores
    // that kv_gang and the simulators kept busy (CPU seconds / (cores x wall)).
    for (size_t i = 0; i < configs.size(); ++i) {
        std::vector<double> rate, busy;
        for (const Measure& m : results[i]) {
            rate.push_back(configs[i].devices * static_cast<double>(size) / m.seconds / 1e6);
            // Share of all cores kept busy: 3 s of kv_gang plus 5 s of simulators in 2 s on 8
            // cores gives 8 / 16 = 0.50.
            busy.push_back((m.gangCpu + m.simCpu) / (cores * m.seconds));
        }
        // The ratio is printed as 0 when no 1-device LAN row exists, since there is then no bound
        // to compare with.
        std::printf("%-8s rate / (1 LAN device x %u cores) %.2f; cores kept busy %s\n",
                    configs[i].Name().c_str(), cores,
                    singleLan > 0 ? Median(rate) / (singleLan * cores) : 0.0,
                    Range(busy, "%.2f").c_str());
    }
    return 0;
}
