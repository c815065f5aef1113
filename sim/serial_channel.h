// The serial line as the device sees it: the master side of the pty.
#pragma once

#include <cstdint>

#include "channel.h"
#include "host_watch.h"
#include "line_pacer.h"

namespace kv::sim {

class SerialChannel : public Channel {
  public:
    SerialChannel(int masterFd, HostWatch& watch, uint32_t lineRateBaud, WireLog& log);

    // Starts a host session: later reads and writes fail with kClosed once
    // this host has closed the port.
    void BeginSession() { sessionDepartures_ = watch_.departures(); }
    bool HostLeft() const { return watch_.departures() != sessionDepartures_; }

    Io Write(const uint8_t* data, size_t count) override;

  protected:
    Io Fill(uint8_t* buffer, size_t max, size_t& got, const TimeLimit& limit) override;

  private:
    // Waits for `events` on the master; keeps track of the host meanwhile.
    Io Wait(short events, const TimeLimit& limit);

    static constexpr uint32_t kWriteStallMs = 10000;  // host stopped reading
    int master_;
    HostWatch& watch_;
    uint64_t sessionDepartures_ = 0;
    LinePacer sendPacer_;
    LinePacer acceptPacer_;
};

}  // namespace kv::sim
