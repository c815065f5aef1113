// "-verbose TRUE": the steps of a run, the system's own reason for a failed
// open, and a trace of every byte on the wire, all on standard error, so
// that standard output stays exactly as without the option.
#pragma once

#include <memory>
#include <string>

#include "options.h"
#include "qz_cli.h"
#include "wire_trace.h"

namespace kv::cli {

class VerboseLog {
  public:
    explicit VerboseLog(bool on) : on_(on) {}
    bool on() const { return on_; }

    // "kv_cmds: <text>" and a line feed, when on.
    void Step(const std::wstring& text) const;
    // When on: gives the connection a trace that writes every byte it
    // sends and receives to standard error.
    void TraceWire(CQZ_CLI& connection) const;
    // When on: the reason the system gave for the failed open, if any.
    void OpenFailure(const CQZ_CLI& connection, const Options& options) const;

  private:
    bool on_;
};

// The system's reason for a failed open of `options`' port, from the error
// number the channel kept: "/dev/ttyUSB9: No such file or directory", a
// hint on the dialout group where permission was denied. Empty when the
// failure came before the system was asked (a bad port string).
std::wstring OpenFailureReason(const Options& options, int systemError);

}  // namespace kv::cli
