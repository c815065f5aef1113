// Operating-system services other than the channels: the millisecond tick
// counter, pauses, text conversion and the local file object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "native_handle.h"

namespace kv {

// 32-bit millisecond counter from a monotonic clock; it wraps like any
// 32-bit counter, so compare ticks only by unsigned subtraction.
uint32_t TickCount();

// The operating system's error code of the calling thread's last failed
// call, kept beside the system's own codes for messages and tests.
int LastOsError();
// The code recorded when a wait was broken off by a stop request.
int InterruptedOsError();

// Blocks the calling thread for `ms` milliseconds.
void SleepMs(uint32_t ms);

// Wide text to the 8-bit text used on the wire and on the console: UTF-8
// on POSIX, the calling thread's ANSI code page on Windows. On POSIX, code
// points U+DC80..U+DCFF stand for single bytes that were not valid UTF-8 on
// the way in and turn back into those bytes.
std::string ToNarrow(std::wstring_view text);

// 8-bit text (UTF-8 on POSIX, the thread's ANSI code page on Windows) to
// wide text. On POSIX a byte that does not start a valid UTF-8 sequence
// becomes U+DC00 plus the byte, so ToNarrow restores it exactly.
std::wstring ToWide(std::string_view text);

// A local file being sent or received. Sharing rules: on POSIX advisory
// locks (readers that deny writers take a shared lock, exclusive users an
// exclusive one), on Windows the open's share mode.
class CLocalFile {
  public:
    enum class Share { DenyWrite, Exclusive };

    CLocalFile() = default;
    ~CLocalFile();
    CLocalFile(const CLocalFile&) = delete;
    CLocalFile& operator=(const CLocalFile&) = delete;

    // Opens an existing regular file for reading, without waiting (a FIFO
    // is refused, not waited on). False when it cannot be opened, is not a
    // regular file, or another user holds a conflicting lock.
    bool OpenRead(const std::wstring& path, Share share);
    // Creates (or truncates) a file for writing, locked exclusively.
    bool Create(const std::wstring& path);
    // Creates `path` for writing, locked exclusively, only when nothing is
    // there yet; `exists` tells a name already taken from other failures.
    // The new file gets the usual permissions (the umask applies) and is
    // hidden where the system marks files so (a POSIX name is hidden by the
    // leading "." the caller gives it).
    bool CreateNewHidden(const std::wstring& path, bool& exists);
    // Creates a new, uniquely named hidden file for writing in the folder of
    // `targetPath` (".NAME.part-XXXXXX"), to be put in place with
    // ReplaceFile once complete.
    bool CreateTemporaryFor(const std::wstring& targetPath);

    // Reads up to `count` bytes; returns the number read (0 at the end of
    // the file) or -1 on a read error.
    int64_t Read(void* buffer, uint32_t count);
    // Writes all `count` bytes; false on any failure.
    bool Write(const void* buffer, uint32_t count);
    // Makes the written data durable (fsync); false on failure.
    bool Sync();
    // Length of the open file in bytes, or -1 when it cannot be told.
    int64_t Length() const;

    bool IsOpen() const { return file_ != kNoHandle; }
    const std::wstring& Path() const { return path_; }
    void Close();

  private:
    NativeHandle file_ = kNoHandle;
    std::wstring path_;
};

// Puts `from` in place of `to` in one step (an existing `to` is replaced),
// then syncs the folder so that the new name survives a power loss.
bool ReplaceFile(const std::wstring& from, const std::wstring& to);
// True when a received file may be put at `path`: nothing is there, or a
// regular file that no other user holds locked. A FIFO or another special
// file is never opened for reading by this check.
bool TargetIsFree(const std::wstring& path);
// Removes a file; false when it could not be removed.
bool RemoveFile(const std::wstring& path);

// Opens a file for appending text, kept from child processes; null when it
// cannot be opened.
std::FILE* OpenForAppend(const char* path);

// True when standard error is a terminal (progress is then redrawn in place).
bool StandardErrorIsTerminal();

}  // namespace kv
