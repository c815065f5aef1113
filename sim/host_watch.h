// Sees hosts come and go on the pty slave. The simulator keeps a slave
// descriptor open itself (so that a host closing the port does not hang up
// the master), which hides the host's close from the master; the opens and
// closes of the slave's device file still show as inotify events.
#pragma once

#include <cstdint>
#include <string>

namespace kv::sim {

class HostWatch {
  public:
    HostWatch() = default;
    ~HostWatch();
    HostWatch(const HostWatch&) = delete;
    HostWatch& operator=(const HostWatch&) = delete;

    bool Start(const std::string& slavePath, std::string& error);
    // Readable when open or close events are waiting.
    int fd() const { return fd_; }
    // Takes the waiting events.
    void Update();

    bool present() const { return opens_ > 0; }
    // How often the last host closed the slave so far.
    uint64_t departures() const { return departures_; }

  private:
    int fd_ = -1;
    int opens_ = 0;
    uint64_t departures_ = 0;
};

}  // namespace kv::sim
