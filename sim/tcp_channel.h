// One host's TCP connection: command lines, reply frames, direct01 data.
#pragma once

#include "channel.h"

namespace kv::sim {

class TcpChannel : public Channel {
  public:
    TcpChannel(int fd, WireLog& log);
    ~TcpChannel() override;

    int fd() const { return fd_; }
    Io Write(const uint8_t* data, size_t count) override;
    // Ends the connection at once (fault switch); later I/O fails.
    void Shut();

  protected:
    Io Fill(uint8_t* buffer, size_t max, size_t& got, const TimeLimit& limit) override;

  private:
    static constexpr uint32_t kWriteStallMs = 10000;  // host stopped reading
    int fd_;
    bool shut_ = false;
};

}  // namespace kv::sim
