// Runs the Windows build's programs under Wine from a Linux test, and maps
// Wine serial ports onto the simulator's pseudo-terminal.
//
// The Wine prefix is $WINEPREFIX, or the "wineprefix" folder of the Windows
// build when the variable is not set (scripts/windows.sh sets it, boots the
// prefix and keeps one wineserver running for the whole suite).
#pragma once

#include <string>
#include <vector>

#include "run_process.h"

namespace kv::test {

// A file of the Windows build (KV_WINDOWS_BUILD), e.g. "cli/kv_cmds.exe".
std::string WindowsBuildFile(const std::string& relative);

// Runs `wine program args...`; at most `timeoutMs`.
ProcessResult RunWine(const std::string& program, const std::vector<std::string>& args,
                      int timeoutMs = 120000);

// Starts `wine program args...` without waiting (see FinishProcess).
StartedProcess StartWine(const std::string& program, const std::vector<std::string>& args);

// The local UDP ports of the process `pid` on IPv4 (a Windows program under
// Wine keeps its sockets as Linux sockets of its own process).
std::vector<int> UdpPortsOf(int pid);

// A Linux path as Wine sees it on its Z: drive ("/tmp/a" -> "Z:\tmp\a").
std::string WinePath(const std::string& linuxPath);

// Console output with the Windows line ends ("\r\n") turned into "\n".
std::string LinuxLineEnds(const std::string& text);

// A Wine serial port "COMn" that opens `target` (a pty slave): the symbolic
// link $WINEPREFIX/dosdevices/comn. Numbers from 60 up are tried until one is
// free, so tests running at once get ports of their own. Removed when the
// object goes.
class WineComPort {
  public:
    explicit WineComPort(const std::string& target);
    ~WineComPort();
    WineComPort(const WineComPort&) = delete;
    WineComPort& operator=(const WineComPort&) = delete;

    const std::string& name() const { return name_; }  // "COM61"

  private:
    std::string link_;
    std::string name_;
};

// A "COMn" name that no Wine serial port answers to.
std::string UnmappedComPort();

// Sets the value "CurrentBuildNumber" of the Windows version key in the Wine
// registry for the object's life, and puts the old value back at its end.
class WineBuildNumber {
  public:
    explicit WineBuildNumber(const std::string& value);
    ~WineBuildNumber();
    WineBuildNumber(const WineBuildNumber&) = delete;
    WineBuildNumber& operator=(const WineBuildNumber&) = delete;

    // The value read from the registry; empty when it cannot be read.
    static std::string Current();

  private:
    std::string previous_;
};

}  // namespace kv::test
