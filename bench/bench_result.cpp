/*
 * Collects benchmark rounds into a printed table. PrintTable groups results by group, name and
 * size in the order they first appear. For each row it prints the median rate and its range over
 * the good rounds, the host and peer CPU cost per MB, and ratios to baselines taken within each
 * round. Failed rounds are left out of every figure and reported by their first failure text; a
 * row with no good round prints FAILED. CPU time comes from getrusage and wall time from the
 * steady clock.
 */
#include "bench_result.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kv::bench {
namespace {

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

bool SameRow(const Result& a, const Result& b) {
    return a.group == b.group && a.name == b.name && a.size == b.size;
}

// The median and the range of some values; empty when there are none.
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
    bool empty = true;
};

Spread SpreadOf(std::vector<double> values) {
    Spread s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // For {3,1,2}, sorting gives 1,2,3 and the median is 2. For {4,1,3,2} it is (2+3)/2 = 2.5.
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    s.empty = false;
    return s;
}

// The result named `name`, of the same size, in the same round.
const Result* Partner(const std::vector<Result>& results, const Result& row,
                      const std::string& name) {
    for (const Result& r : results) {
        // Only a partner that succeeded counts, so a baseline that failed in a round gives no
        // ratio for that round.
        if (r.name == name && r.size == row.size && r.round == row.round && r.ok) return &r;
    }
    return nullptr;
}

std::string SpreadText(const Spread& s, const char* format) {
    char median[32], low[32], high[32], text[112];
    std::snprintf(median, sizeof median, format, s.median);
    std::snprintf(low, sizeof low, format, s.min);
    std::snprintf(high, sizeof high, format, s.max);
    // With "%.1f" and the values 12.34, 10 and 15, the text is "12.3 (10.0-15.0)".
    std::snprintf(text, sizeof text, "%s (%s-%s)", median, low, high);
    return text;
}

// CPU milliseconds per MB moved; negative when not measured.
double CpuMsPerMb(double cpuSeconds, uint64_t bytes) {
    // For example, 0.05 s for 10,000,000 bytes is 50 ms over 10 MB, so 5 ms/MB. Negative CPU time
    // or zero bytes give -1.
    return cpuSeconds < 0 || bytes == 0 ? -1
                                        : cpuSeconds * 1e3 / (static_cast<double>(bytes) / 1e6);
}

std::string CpuText(const std::vector<Result>& rounds, bool host) {
    std::vector<double> values;
    for (const Result& r : rounds) {
        const double v = CpuMsPerMb(host ? r.hostCpu : r.peerCpu, r.bytes);
        // Rounds without a measurement are skipped; if none has one, the cell shows "-".
        if (v >= 0) values.push_back(v);
    }
    const Spread s = SpreadOf(values);
    if (s.empty) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", s.median);
    return text;
}

// Each baseline's ratio, taken within each round, as median and range.
std::string RatioText(const std::vector<Result>& results, const std::vector<Result>& rounds) {
    std::string text;
    const Result& first = rounds.front();
    // The baseline names are taken from the row's first good round.
    for (const std::string& name : first.baselines) {
        std::vector<double> ratios;
        for (const Result& r : rounds) {
            const Result* base = Partner(results, r, name);
            // The ratio compares each round's rate with its partner's rate in the same round; 80
            // against 100 gives 0.80.
            if (base != nullptr && base->Rate() > 0) ratios.push_back(r.Rate() / base->Rate());
        }
        if (ratios.empty()) continue;
        text += (text.empty() ? "" : ", ") + SpreadText(SpreadOf(ratios), "%.2f") + " x " + name;
    }
    // Each round is divided by its own reference rate; only the first round decides whether this
    // part appears and what name it carries.
    if (first.referenceRate > 0) {
        std::vector<double> ratios;
        for (const Result& r : rounds) ratios.push_back(r.Rate() / r.referenceRate);
        text += (text.empty() ? "" : ", ") + SpreadText(SpreadOf(ratios), "%.3f") + " of " +
                first.referenceName;
    }
    return text;
}

}  // namespace

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double ThreadCpuSeconds() {
    rusage usage{};
    // RUSAGE_THREAD covers only the calling thread, which is why a peer thread reads its own time
    // before it ends.
    getrusage(RUSAGE_THREAD, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string SizeText(uint64_t bytes) {
    char text[32];
    // MiB is used only for exact multiples. 1572864 bytes is not a whole MiB, so it prints as
    // "1536 KiB", and 1000 prints as "1000 B".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
        std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>(bytes >> 20));
    } else if (bytes >= 1024 && bytes % 1024 == 0) {
        std::snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>(bytes >> 10));
    } else {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    }
    return text;
}

void PrintTable(const std::vector<Result>& results) {
    // Rows in the order they first appeared, each with all its rounds.
    std::vector<std::vector<Result>> rows;
    for (const Result& r : results) {
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const std::vector<Result>& x) { return SameRow(x[0], r); });
        if (row == rows.end()) {
            rows.push_back({r});
        } else {
            row->push_back(r);
        }
    }
    // Two header lines; the second gives the unit of the two CPU columns.
    std::printf("%-34s %8s %26s %8s %8s  %s\n", "transfer", "size", "MB/s median (min-max)", "host",
                "peer", "ratio median (min-max), within each round");
    std::printf("%-34s %8s %26s %8s %8s\n", "", "", "", "ms/MB", "ms/MB");
    std::string group;
    for (const std::vector<Result>& all : rows) {
        const Result& first = all.front();
        // A group heading is printed whenever the group differs from the row before.
        if (first.group != group) {
            group = first.group;
            std::printf("-- %s\n", group.c_str());
        }
        std::vector<Result> good;
        std::vector<double> rates;
        std::string failure;
        for (const Result& r : all) {
            if (r.ok) {
                good.push_back(r);
                rates.push_back(r.Rate() / 1e6);
            } else if (failure.empty()) {
                failure = r.failure;
            }
        }
        if (good.empty()) {
            std::printf("%-34s %8s  FAILED: %s\n", first.name.c_str(), SizeText(first.size).c_str(),
                        failure.c_str());
            continue;
        }
        std::printf("%-34s %8s %26s %8s %8s  %s", first.name.c_str(), SizeText(first.size).c_str(),
                    SpreadText(SpreadOf(rates), "%.1f").c_str(), CpuText(good, true).c_str(),
                    CpuText(good, false).c_str(), RatioText(results, good).c_str());
        // When some rounds failed, the row's figures come from the rest, followed by the failed
        // count and the first failure text.
        if (good.size() < all.size()) {
            std::printf("  [%zu of %zu rounds failed: %s]", all.size() - good.size(), all.size(),
                        failure.c_str());
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace kv::bench
