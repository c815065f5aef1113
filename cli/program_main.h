// The start and end shared by the console programs: the runtime set-up, the
// arguments as wide text, and the exit status.
#pragma once

#include <string>
#include <vector>

namespace kv::cli {

// Sets up the runtime (the user's locale, else a UTF-8 one; standard
// streams reserved; Ctrl-C, SIGTERM and SIGHUP stop the run at its next
// wait instead of killing it), then calls `run` with the arguments after
// the program name. Returns the exit status: 1 when the set-up failed, 0
// when `run` succeeded with all console text written and no stop
// requested, 2 otherwise.
int ProgramMain(int argc, char** argv, bool (*run)(const std::vector<std::wstring>& args));

}  // namespace kv::cli
