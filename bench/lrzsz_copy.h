// The third-party baseline for YMODEM over a pty: Debian's lrzsz, `sb -k`
// (1024-byte blocks) sending to `rb`, each on a pty of its own, joined by a
// relay thread of this process.
#pragma once

#include <string>

#include "bench_result.h"

namespace kv::bench {

constexpr const char* kLrzszSb = "/usr/bin/sb";
constexpr const char* kLrzszRb = "/usr/bin/rb";

// True when both programs are installed.
bool LrzszAvailable();

// Sends `sourceFile` from sb to rb below `workDir`; `result.seconds` runs
// from the start of both programs to rb's end (rb has the whole file then;
// sb, which waits in vain for an answer to its end-of-batch block, is
// stopped). hostCpu is sb's CPU time, peerCpu rb's. `dataPhase` gets the
// time from the first 1024-byte block to EOT, as the relay saw them: lrzsz
// without the pauses of its own at the start and at the end.
void LrzszCopy(const std::string& workDir, const std::string& sourceFile, uint64_t bytes,
               Result& result, Result& dataPhase);

}  // namespace kv::bench
