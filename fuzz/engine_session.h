// One host connection on a fresh fuzz line, and the checks every engine
// target shares.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "fuzz_line.h"
#include "qz_cli.h"

namespace kv::fuzz {

struct EngineSession {
    explicit EngineSession(bool usb) {
        if (line.OpenHost(c, usb) != 0) {
            std::fprintf(stderr, "cannot open the fuzz line: %ls\n", c.lastError.c_str());
            std::abort();
        }
    }
    ~EngineSession() { c.CloseCommPort(); }

    FuzzLine line;
    CQZ_CLI c;
};

// With KV_FUZZ_TRACE set, each run prints its engine's result and how many
// bytes went each way: a quick look at where the seeds lead.
inline void Trace(const char* engine, int result, size_t deviceBytes, size_t hostBytes) {
    static const bool on = std::getenv("KV_FUZZ_TRACE") != nullptr;
    if (on) {
        std::fprintf(stderr, "%s: result %d, device sent %zu bytes, host wrote %zu\n", engine,
                     result, deviceBytes, hostBytes);
    }
}

// The scratch file of this target.
inline std::string ScratchFile(const char* name) {
    return ScratchDir() + "/" + name;
}

inline bool ContainsText(const Bytes& haystack, const std::string& text) {
    return Contains(haystack, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace kv::fuzz
