// Runs a program to its end with a time limit and collects its output.
#pragma once

#include <string>
#include <vector>

namespace kv::test {

struct ProcessResult {
    int exitStatus = -1;  // exit status, or -1 when it did not exit normally
    std::string out;      // everything written to standard output
    std::string err;      // everything written to standard error
    bool timedOut = false;
};

// Where the program's standard output goes.
enum class StdoutTarget {
    Pipe,        // collected into ProcessResult::out
    DevFull,     // /dev/full: every write fails with "no space"
    Closed,      // no standard output at all
    BrokenPipe,  // a pipe whose reading end is already closed
};

// Starts `path` with `args` (standard input closed) and waits for it, at
// most `timeoutMs`; a program still running then is killed.
ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         int timeoutMs = 30000, StdoutTarget stdoutTarget = StdoutTarget::Pipe);

}  // namespace kv::test
