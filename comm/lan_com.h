// TCP channel: command lines, reply frames and stream data on the LAN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "native_handle.h"
#include "net_socket.h"
#include "wire_trace.h"

namespace kv {

// Longest single wait for the socket, in milliseconds.
constexpr uint32_t kSocketPollIntervalMs = 2000;

// One socket wait's length: what is left of a limit (-1: none), at most the
// poll interval.
inline int SocketWaitMs(int remainingMs) {
    return remainingMs < 0 || remainingMs > static_cast<int>(kSocketPollIntervalMs)
               ? static_cast<int>(kSocketPollIntervalMs)
               : remainingMs;
}

class CLanCom {
  public:
    CLanCom() = default;
    virtual ~CLanCom();
    CLanCom(const CLanCom&) = delete;
    CLanCom& operator=(const CLanCom&) = delete;

    // Connects to `host` (dotted IPv4, else a host name) and `port`. With
    // `tuneSocket`, turns off send coalescing and asks for quick
    // acknowledgements. Fails when a socket already exists; a failed open
    // leaves no socket behind.
    bool Open(const std::wstring& host, uint16_t port, bool tuneSocket = true);
    // Sends one command line: 0 sent, 10 failed.
    int SendFrame(const std::wstring& text);
    // Sends all bytes: `count` when sent, 0 or -1 on failure.
    int Send(const void* data, int count, int flags);
    // Receives up to `size` bytes: the count (> 0), 0 when the device closed
    // the connection, -1 on a socket error, -2 when `timeoutMs` passed
    // (kNoLimitMs: no limit). Bytes handed back with Unread come first.
    virtual int ReceiveWithTimeout(void* buffer, int size, int flags, uint32_t timeoutMs);
    // Keeps bytes that were received but not used (those after a frame's
    // end) for the next receive, ahead of anything kept before.
    void Unread(const uint8_t* data, size_t count);
    // Closes the socket and drops bytes kept from the connection.
    void Close();

    bool IsOpen() const { return handle_ != kNoHandle; }
    // The operating system's error code of the last failed call (0: none).
    int LastSystemError() const { return lastErrno_; }

    // Where reads and writes are recorded; nothing is recorded when null.
    WireTrace* trace = nullptr;

  private:
    // One wait for `event`, at most the poll interval and at most what is
    // left of `deadline`: 1 ready, 0 nothing yet, -1 failed or stopped.
    int WaitOnce(NetEvent event, int remainingMs, bool observeStop = true);

    NativeHandle handle_ = kNoHandle;
    bool quickAck_ = false;
    int lastErrno_ = 0;
    std::vector<uint8_t> pending_;
    size_t pendingPos_ = 0;
};

}  // namespace kv
