#include "bench_result.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

namespace kv::bench {
namespace {

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

const Result* Find(const std::vector<Result>& results, const Result& row, const std::string& name) {
    for (const Result& r : results) {
        if (r.name == name && r.size == row.size && r.ok) return &r;
    }
    return nullptr;
}

std::string Ratios(const std::vector<Result>& results, const Result& row) {
    std::string text;
    char piece[96];
    for (const std::string& name : row.baselines) {
        const Result* base = Find(results, row, name);
        if (base == nullptr || base->Rate() <= 0) continue;
        std::snprintf(piece, sizeof piece, "%s%.2f x %s", text.empty() ? "" : ", ",
                      row.Rate() / base->Rate(), name.c_str());
        text += piece;
    }
    if (row.referenceRate > 0) {
        std::snprintf(piece, sizeof piece, "%s%.3f of %s", text.empty() ? "" : ", ",
                      row.Rate() / row.referenceRate, row.referenceName.c_str());
        text += piece;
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
    getrusage(RUSAGE_THREAD, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string SizeText(uint64_t bytes) {
    char text[32];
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
    std::printf("%-32s %8s %14s %9s %8s %8s %8s  %s\n", "transfer", "size", "bytes/s", "MB/s",
                "wall s", "cpu s", "peer s", "ratio");
    std::string group;
    for (const Result& r : results) {
        if (r.group != group) {
            group = r.group;
            std::printf("-- %s\n", group.c_str());
        }
        if (!r.ok) {
            std::printf("%-32s %8s  FAILED: %s\n", r.name.c_str(), SizeText(r.size).c_str(),
                        r.failure.c_str());
            continue;
        }
        char host[16] = "-";
        char peer[16] = "-";
        if (r.hostCpu >= 0) std::snprintf(host, sizeof host, "%.3f", r.hostCpu);
        if (r.peerCpu >= 0) std::snprintf(peer, sizeof peer, "%.3f", r.peerCpu);
        std::printf("%-32s %8s %14.0f %9.2f %8.3f %8s %8s  %s\n", r.name.c_str(),
                    SizeText(r.size).c_str(), r.Rate(), r.Rate() / 1e6, r.seconds, host, peer,
                    Ratios(results, r).c_str());
    }
    std::fflush(stdout);
}

}  // namespace kv::bench
