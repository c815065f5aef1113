// kv_devsim for one measurement: started with a store of its own, ready
// when it has printed its ready line, stopped (and its CPU time taken)
// when the measurement is over.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace kv::bench {

class Devsim {
  public:
    // Starts `program` with `args` and "--store storeDir". Empty `error`
    // when ready.
    Devsim(const std::string& program, const std::vector<std::string>& args,
           const std::string& storeDir, const std::string& logPath, std::string& error);
    ~Devsim();
    Devsim(const Devsim&) = delete;
    Devsim& operator=(const Devsim&) = delete;

    // "/dev/pts/N" in serial mode, "127.0.0.1:PORT" on the LAN.
    const std::string& where() const { return where_; }
    // Stops it; its CPU seconds over its whole life, or -1.
    double Stop();

  private:
    ChildProcess process_;
    int stdout_ = -1;
    std::string where_;
};

}  // namespace kv::bench
