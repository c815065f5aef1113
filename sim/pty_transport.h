// The serial transport: a pty pair whose master the simulator serves. The
// host opens the slave (or the --link symlink to it) as its serial port.
#pragma once

#include <memory>
#include <string>

#include "host_watch.h"
#include "serial_channel.h"

namespace kv::sim {

class PtyTransport {
  public:
    PtyTransport() = default;
    ~PtyTransport();
    PtyTransport(const PtyTransport&) = delete;
    PtyTransport& operator=(const PtyTransport&) = delete;

    bool Open(const std::string& linkPath, uint32_t lineRateBaud, WireLog& log, std::string& error);
    const std::string& slavePath() const { return slavePath_; }

    // Waits until a host has the port open. False when a stop was asked.
    bool WaitForHost();
    // Starts serving the host that has the port open: output that an
    // earlier host left unread is dropped, as a freshly opened port has none.
    SerialChannel& BeginSession();
    // After the host left: forgets what it sent and nobody read. When the
    // next host had already opened the port by the time the departure was
    // seen, the bytes on either side may be that host's (its first command,
    // the answer to it), so they are kept.
    void EndSession();

  private:
    int master_ = -1;
    int slaveKeeper_ = -1;  // keeps the line up while hosts come and go
    std::string slavePath_;
    std::string linkPath_;
    HostWatch watch_;
    bool nextHostCameEarly_ = false;
    std::unique_ptr<SerialChannel> channel_;
};

}  // namespace kv::sim
