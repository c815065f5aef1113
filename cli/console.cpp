/*
 * Writes wide text to standard output as narrow bytes and flushes it, remembering for the rest of
 * the process whether any write or flush fell short.
 */
#include "console.h"

#include <cstdio>

#include "os.h"

namespace kv::cli {
namespace {

// Never reset once set, so one lost write fails the whole run.
bool outputLost = false;

}  // namespace

bool Print(std::wstring_view text) {
    const std::string bytes = ToNarrow(text);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
                    std::fflush(stdout) == 0;
    if (!ok) outputLost = true;
    return ok;
}

bool ConsoleOutputOk() {
    return !outputLost;
}

}  // namespace kv::cli
