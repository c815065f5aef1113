// Steps shared by the file send and receive procedures of the console
// program and of the shared library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "os.h"
#include "package_header.h"
#include "qz_cli.h"

namespace kv {

// How the device answered a command: its final reply ended with '>', with
// '!', or neither.
enum class ReplyKind { Accepted, Refused, Other };

// Runs one device command into `reply`; returns the exchange's code and
// tells how the device answered. The console program and the library run
// their commands with different timing rules.
using CommandRunner =
    std::function<int(const std::wstring& command, uint8_t* reply, int32_t size, ReplyKind& kind)>;

// The console program's runner: the connection's own exchange with its
// default time limits.
CommandRunner ExchangeRunner(CQZ_CLI& c);

// Runs `command`; true when the exchange succeeded and the device accepted
// it (reply ending with '>').
bool RunAccepted(const CommandRunner& run, const std::wstring& command, uint8_t* reply,
                 int32_t size);

// The YMODEM sender and receiver after the device accepted the command:
// a pause for the device to get ready and, on the LAN, the start datagram
// from which the device learns where to answer.
int RunYmodemSend(CQZ_CLI& c);
int RunYmodemReceive(CQZ_CLI& c);

// The device path of a file sent into `destination`: one "\" between the
// folder and the name.
std::wstring RemotePath(const std::wstring& destination, const std::wstring& nameWithExt);

// The md5 info query of `devicePath`, compared with a package header.
// Returns 0 with `identical` set when the device's digest equals the
// header's, or the exchange's error code.
int QueryDigest(const CommandRunner& run, const std::wstring& devicePath, const uint8_t* header,
                size_t length, uint8_t* reply, int32_t replySize, bool& identical);

// Receive: when a package is already at `localPath`, asks the device for the
// digest of `devicePath`. Returns 0 (with `identical`) or the exchange's code.
int CheckLocalPackage(CQZ_CLI& c, const CommandRunner& run, const std::wstring& localPath,
                      CLocalFile::Share share, const std::wstring& devicePath, uint8_t* reply,
                      int32_t replySize, bool& identical);

// Receive: the local file name from the device path and the local path in
// `destination`. Sets `fileName`, `toMemory` and `progress`. Returns 0 or
// the error code after SetError.
int PrepareReceivePath(CQZ_CLI& c, const std::wstring& devicePath, std::wstring destination,
                       ProgressCallback progress, std::wstring& localPath);

// Receive: data goes into a temporary file beside the target, put in place
// only by Finish, so a failed receive never touches an earlier file nor
// leaves a partial one under the target's name.
class ReceiveTarget {
  public:
    ReceiveTarget(CQZ_CLI& c, std::wstring localPath) : c_(c), localPath_(std::move(localPath)) {}
    ~ReceiveTarget();
    ReceiveTarget(const ReceiveTarget&) = delete;
    ReceiveTarget& operator=(const ReceiveTarget&) = delete;

    // Opens the temporary file as the connection's `file`.
    bool Create();
    // Syncs and closes the file (the block transfer is over).
    void CloseFile();
    // Syncs the received file and puts it in place; false when that
    // failed or the target became locked meanwhile.
    bool Finish();

  private:
    CQZ_CLI& c_;
    std::wstring localPath_;
    std::wstring temporaryPath_;
    bool synced_ = false;  // the data reached the disk before the close
};

// Send: opens the source as the connection's `file` with `share` and tells
// its length. False, with the file closed, when it cannot be opened, is not
// a regular file, or is 4 GiB or longer.
bool OpenSendSource(CQZ_CLI& c, const std::wstring& path, CLocalFile::Share share,
                    uint32_t& length);

// True when `protocol` is "ymodem" in any letter case.
bool IsYmodemName(const wchar_t* protocol);

}  // namespace kv
