/*
 * Runs a gang. Run starts `jobs` worker threads, and each takes the next device index from a
 * shared atomic counter and runs RunDevice on it. Meanwhile the main thread redraws the live lines
 * until every worker reports done. It then marks unstarted devices and prints the summary table or
 * their JSON lines. lock_ and changed_ carry the finished counts, and printLock_ keeps each JSON
 * line whole.
 */
#include "gang_run.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "console.h"
#include "os.h"
#include "report.h"
#include "stop_request.h"

namespace kv::gang {
namespace {

constexpr uint32_t kRedrawIntervalMs = 250;

class GangRun {
  public:
    GangRun(const std::vector<DeviceEntry>& devices, const Operation& operation,
            const GangSettings& settings)
        : devices_(devices), op_(operation), settings_(settings), statuses_(devices.size()) {
        // The longest label, so LiveLine can align the columns.
        for (const DeviceEntry& d : devices_) labelWidth_ = std::max(labelWidth_, d.Label().size());
    }

    bool Run() {
        startTick_ = TickCount();
        std::vector<std::thread> workers;
        for (uint32_t i = 0; i < settings_.jobs; ++i) workers.emplace_back([this] { Work(); });
        if (settings_.liveLines) ShowLiveLines();
        for (std::thread& t : workers) t.join();
        // A last redraw after the join shows every device's final state, since the last periodic
        // redraw may come before the final finishes.
        if (settings_.liveLines) Redraw();
        bool all = true;
        for (size_t i = 0; i < devices_.size(); ++i) {
            // RunDevice stores Connecting first, so only devices no worker took are still Waiting.
            if (statuses_[i].state.load() == DeviceState::Waiting) {
                // Never started: the run was asked to stop first.
                statuses_[i].state.store(DeviceState::NotStarted);
                statuses_[i].message = L"Not started: the run was stopped";
                // In JSON mode these devices get their line here. In table mode the summary shows
                // them.
                if (settings_.json) Print(i);
            }
            all = all && statuses_[i].state.load() == DeviceState::Succeeded;
        }
        if (!settings_.json) cli::Print(SummaryTable(devices_, statuses_));
        return all;
    }

  private:
    void Work() {
        for (;;) {
            // Checked before taking an index. A stop lets running devices finish but starts no new
            // ones.
            if (kv::StopRequested()) break;
            // fetch_add gives each index to exactly one worker. An index past the end ends that
            // worker.
            const size_t i = next_.fetch_add(1);
            if (i >= devices_.size()) break;
            RunDevice(devices_[i], op_, startTick_, statuses_[i]);
            if (settings_.json) Print(i);
            // Counting under the lock and notifying wakes ShowLiveLines early for a redraw.
            std::lock_guard<std::mutex> guard(lock_);
            ++finished_;
            changed_.notify_all();
        }
        std::lock_guard<std::mutex> guard(lock_);
        ++workersDone_;
        changed_.notify_all();
    }

    void Print(size_t i) {
        const std::string line = JsonLine(devices_[i], op_, statuses_[i]) + "\n";
        // A separate lock, so JSON output never holds up the counters and lines from different
        // workers do not interleave.
        std::lock_guard<std::mutex> guard(printLock_);
        cli::Print(ToWide(line));
    }

    void ShowLiveLines() {
        std::unique_lock<std::mutex> guard(lock_);
        // The lock is released while drawing so workers are not kept waiting on the console.
        // wait_for caps each pause at 250 ms, so progress redraws even when no device finishes.
        while (workersDone_ < settings_.jobs) {
            guard.unlock();
            Redraw();
            guard.lock();
            changed_.wait_for(guard, std::chrono::milliseconds(kRedrawIntervalMs));
        }
    }

    // Rewrites every device's line in place: back to the first line, then
    // each line cleared and written again.
    void Redraw() {
        std::wstring screen;
        // ESC[nA moves the cursor up over the n lines already drawn; it is skipped on the first
        // draw. Each ESC[2K then clears a line before it is rewritten.
        if (drawn_) screen += L"\x1b[" + std::to_wstring(devices_.size()) + L"A";
        const uint32_t nowMs = TickCount() - startTick_;
        for (size_t i = 0; i < devices_.size(); ++i)
            screen +=
                L"\r\x1b[2K" + LiveLine(devices_[i], op_, statuses_[i], nowMs, labelWidth_) + L"\n";
        drawn_ = true;
        cli::Print(screen);
    }

    const std::vector<DeviceEntry>& devices_;
    const Operation& op_;
    // settings_ is copied, but devices_ and op_ are references. They must outlive the GangRun, as
    // they do in RunGang's single-expression use.
    const GangSettings settings_;
    std::vector<DeviceStatus> statuses_;
    size_t labelWidth_ = 0;
    uint32_t startTick_ = 0;
    std::atomic<size_t> next_{0};
    std::mutex lock_;
    std::condition_variable changed_;
    uint32_t finished_ = 0;
    uint32_t workersDone_ = 0;
    std::mutex printLock_;
    bool drawn_ = false;
};

}  // namespace

bool RunGang(const std::vector<DeviceEntry>& devices, const Operation& operation,
             const GangSettings& settings) {
    return GangRun(devices, operation, settings).Run();
}

}  // namespace kv::gang
