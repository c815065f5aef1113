// Transfer progress on standard error for "-progress TRUE". On a terminal
// one line is redrawn in place; otherwise (a pipe, a file) a plain line is
// written at most once a second. A last line always ends the transfer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kv::cli {

// " 42% 8400000/20000000 bytes 11.5 KiB/s 17:10 left", or when `finished`
// "100% 20000000/20000000 bytes 11.5 KiB/s in 29:02". The rate and the time
// are taken from `elapsedMs` since the transfer began; "--:--" while no
// rate is known yet.
std::string FormatProgress(uint32_t total, uint32_t done, uint32_t elapsedMs, bool finished);

class ProgressLine {
  public:
    // `terminal`: redraw in place with carriage returns.
    ProgressLine(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

    // One report from the transfer, at `nowMs` on the millisecond counter.
    void Update(uint32_t total, uint32_t done, uint32_t nowMs);
    // The transfer is over: the last line, ended by a line feed, showing
    // every byte done when it `succeeded`. Nothing when no report came.
    void Finish(uint32_t nowMs, bool succeeded);

  private:
    void Write(const std::string& text);

    std::FILE* out_;
    bool terminal_;
    bool started_ = false;
    uint32_t startMs_ = 0;
    uint32_t shownMs_ = 0;
    uint32_t total_ = 0;
    uint32_t done_ = 0;
};

}  // namespace kv::cli
