/*
 * Tracks how many opens of the pty slave are still unclosed, using inotify events read without
 * blocking, and counts a departure each time that number falls back to zero.
 */
#include "host_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::sim {

HostWatch::~HostWatch() {
    if (fd_ >= 0) close(fd_);
}

bool HostWatch::Start(const std::string& slavePath, std::string& error) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || inotify_add_watch(fd_, slavePath.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        error = "cannot watch " + slavePath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void HostWatch::Update() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) ++opens_;
            // A close with no counted open, such as one for an open made before the watch started,
            // is ignored, so the count never goes negative.
            if ((event->mask & IN_CLOSE) && opens_ > 0) {
                if (--opens_ == 0) ++departures_;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace kv::sim
