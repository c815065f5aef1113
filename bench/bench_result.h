// One measured transfer, and the table that sums up the rounds of a run:
// each row the median of its rounds with their range, each ratio taken
// between rows of the same round.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::bench {

// User plus system CPU seconds of this process so far (all its threads).
double ProcessCpuSeconds();
// User plus system CPU seconds of the calling thread so far.
double ThreadCpuSeconds();
// Seconds of a monotonic clock, for wall-clock time.
double NowSeconds();

struct Result {
    std::string group;    // rows of one group are printed together
    int round = 0;        // rounds run every row once, in the same order
    std::string name;     // what moved, over what, which way
    uint64_t size = 0;    // the file (or buffer) size the row is about
    uint64_t bytes = 0;   // payload bytes moved (or checked) in `seconds`
    double seconds = 0;   // wall clock of the transfer
    double hostCpu = 0;   // CPU seconds of this process during it
    double peerCpu = -1;  // CPU seconds of the other process(es); < 0: none
    bool ok = false;      // it completed and the bytes arrived unchanged
    std::string failure;  // why not
    // Names of results of the same size to compare with; the
    // table shows this result's rate divided by theirs.
    std::vector<std::string> baselines;
    // A fixed rate (bytes per second) to compare with instead, and its name.
    double referenceRate = 0;
    std::string referenceName;

    double Rate() const { return seconds > 0 ? static_cast<double>(bytes) / seconds : 0; }
};

// Prints `results` (all rounds) as a table to standard output: one line per
// row (group, name and size), in the order rows first appeared.
void PrintTable(const std::vector<Result>& results);

// "1 MiB", "64 KiB", "1000 B".
std::string SizeText(uint64_t bytes);

}  // namespace kv::bench
