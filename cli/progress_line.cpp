#include "progress_line.h"

#include <iterator>

namespace kv::cli {
namespace {

// A terminal line is redrawn at most ten times a second, a plain line
// written at most once a second.
constexpr uint32_t kTerminalRedrawMs = 100;
constexpr uint32_t kPlainLineMs = 1000;

std::string Rate(double bytesPerSecond) {
    const char* units[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
    size_t unit = 0;
    while (bytesPerSecond >= 1024.0 && unit + 1 < std::size(units)) {
        bytesPerSecond /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytesPerSecond,
                  units[unit]);
    return text;
}

std::string Clock(uint64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(
            text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
            static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%02u:%02u", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
    }
    return text;
}

}  // namespace

std::string FormatProgress(uint32_t total, uint32_t done, uint32_t elapsedMs, bool finished) {
    const uint64_t percent = total == 0 ? 100 : static_cast<uint64_t>(done) * 100 / total;
    char head[64];
    std::snprintf(head, sizeof head, "%3u%% %u/%u bytes ", static_cast<unsigned>(percent),
                  static_cast<unsigned>(done), static_cast<unsigned>(total));
    std::string text = head;
    const double seconds = elapsedMs / 1000.0;
    const bool rateKnown = elapsedMs > 0 && done > 0;
    const double rate = rateKnown ? done / seconds : 0.0;
    text += rateKnown ? Rate(rate) : "-- B/s";
    // Appended piece by piece: `" in " + Clock(...)` draws a false
    // -Wrestrict from GCC 12 at -O3.
    if (finished) {
        text += " in ";
        text += Clock(elapsedMs / 1000);
    } else if (rateKnown) {
        const uint64_t left = static_cast<uint64_t>((total > done ? total - done : 0) / rate + 0.5);
        text += ' ';
        text += Clock(left);
        text += " left";
    } else {
        text += " --:-- left";
    }
    return text;
}

void ProgressLine::Update(uint32_t total, uint32_t done, uint32_t nowMs) {
    if (!started_) {
        started_ = true;
        startMs_ = nowMs;
        // The first report is shown at once.
        shownMs_ = nowMs - kPlainLineMs;
    }
    total_ = total;
    done_ = done;
    const uint32_t interval = terminal_ ? kTerminalRedrawMs : kPlainLineMs;
    if (nowMs - shownMs_ < interval) return;
    shownMs_ = nowMs;
    Write(FormatProgress(total, done, nowMs - startMs_, false));
}

void ProgressLine::Finish(uint32_t nowMs, bool succeeded) {
    if (!started_) return;
    // The last piece of a transfer is not always reported on its own.
    if (succeeded) done_ = total_;
    Write(FormatProgress(total_, done_, nowMs - startMs_, true));
    if (terminal_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
    started_ = false;
}

void ProgressLine::Write(const std::string& text) {
    if (terminal_) {
        // Back to the line's start, the new text, the rest of the line cleared.
        std::fprintf(out_, "\r%s\x1b[K", text.c_str());
    } else {
        std::fprintf(out_, "%s\n", text.c_str());
    }
    std::fflush(out_);
}

}  // namespace kv::cli
