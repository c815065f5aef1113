// The simulated device's command language: it reads command lines from the
// host, answers them with reply frames and runs the file transfers.
//
//   "#status -o ping"                          OK>
//   "#sys -o get -p ver -v sys"                the identity text, then >
//   "#sys -o set -p lliop -s 0 -f \"{0}\""     OK>
//   "#fs -o get -p info -f PATH -r md5"        =<32 hexadecimal digits>>
//   "#fs -o send -f PATH -p ymodem|direct01"   OK>, then the device receives
//   "#fs -o receive -f PATH -p ymodem|direct01" OK>, then the device sends
//   "#test -o frames -n N -i MS [-s SIZE] [-e]" N frames "busy K*", one every
//                                              MS ms, then a final frame
//   anything else                              a frame ending with '!'
#pragma once

#include <functional>
#include <string>

#include "channel.h"
#include "file_store.h"
#include "options.h"
#include "reply_writer.h"
#include "udp_channel.h"
#include "wire_log.h"

namespace kv::sim {

// One host's connection as the device sees it.
struct Connection {
    Channel& command;             // command lines, reply frames, direct01 data
    UdpChannel* udp;              // LAN: YMODEM bytes; null on the serial line
    std::function<void()> close;  // LAN: ends the TCP connection
};

class Device {
  public:
    Device(const Options& options, const FileStore& store, WireLog& log)
        : options_(options), faults_(options.faults), store_(store), log_(log) {}

    // Serves one host until it goes away or a stop is asked.
    void Serve(Connection& connection);

  private:
    // false when the connection has ended.
    bool Handle(Connection& connection, const std::string& line);
    // Answers a command that is not a transfer (or refuses a transfer).
    // Sets `transfer` for a transfer command that was accepted.
    std::string Answer(const std::string& line, bool& transfer);
    bool RunTestFrames(ReplyWriter& reply, const std::string& line);
    bool RunTransfer(Connection& connection, ReplyWriter& reply, const std::string& line);

    const Options& options_;
    const Faults& faults_;
    const FileStore& store_;
    WireLog& log_;
    bool silent_ = false;
};

}  // namespace kv::sim
