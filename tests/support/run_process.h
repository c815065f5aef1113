// Runs a program to its end with a time limit and collects its output.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace kv::test {

struct ProcessResult {
    int exitStatus = -1;  // exit status, or -1 when it did not exit normally
    std::string out;      // everything written to standard output
    std::string err;      // everything written to standard error
    bool timedOut = false;
    int signal = 0;  // the signal that ended it, if one did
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

// A program started by StartProcess and not yet waited for; its output
// goes to the two pipes (outFd is -1 unless standard output is a pipe).
struct StartedProcess {
    int pid = -1;
    int outFd = -1;
    int errFd = -1;
    std::shared_ptr<ChildProcess> child;
};
StartedProcess StartProcess(const std::string& path, const std::vector<std::string>& args,
                            StdoutTarget stdoutTarget = StdoutTarget::Pipe);
// Collects the output of a started program and waits for its end, at most
// `timeoutMs` (then it is killed).
ProcessResult FinishProcess(const StartedProcess& started, int timeoutMs = 30000);

}  // namespace kv::test
