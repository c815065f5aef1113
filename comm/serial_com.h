// Serial channel: a COM port, or the device's USB port seen as a serial port.
#pragma once

#include <cstdint>
#include <string>

#include "native_handle.h"
#include "serial_port.h"
#include "wire_trace.h"

namespace kv {

class Deadline;

class CSerialCom {
  public:
    CSerialCom() = default;
    virtual ~CSerialCom();
    CSerialCom(const CSerialCom&) = delete;
    CSerialCom& operator=(const CSerialCom&) = delete;

    // Opens the port for exclusive use and puts the line in raw mode with
    // its speed left as it is. Returns 0 when opened, 1 when it failed
    // (missing port, not a terminal, or in use).
    int Open(const std::wstring& portName);
    // 8N1 at `baudRate`, no flow control, DTR and RTS cleared. On failure
    // the port is closed.
    bool ConfigureLine(uint32_t baudRate);
    // Writes one command line and waits until it is transmitted: 0 or 6.
    int SendFrame(const std::wstring& text);
    // Reads one reply frame, one byte per read, failing once `timeoutMs`
    // pass without a byte (kNoLimitMs: no limit) or the buffer fills: 0 or 7.
    int GetFrame(uint8_t* buffer, int32_t capacity, uint32_t timeoutMs);
    // Discards unread input, writes all bytes and waits until they are
    // transmitted: 0 or 4.
    int WriteData(const uint8_t* data, int32_t count);
    // Reads exactly `count` bytes within `perByteTimeoutMs` per byte wanted.
    bool ReadData(uint8_t* buffer, int32_t count, uint32_t perByteTimeoutMs);
    // Waits up to `timeoutMs` for input, then reads what has arrived, at
    // most `capacity` bytes: the count, or 0 when nothing came in time or
    // the port failed.
    int32_t ReadSome(uint8_t* buffer, int32_t capacity, uint32_t timeoutMs);
    // Writes bytes as they are and waits until they are transmitted,
    // without discarding input: 0 or 6.
    int WriteRaw(const uint8_t* data, int32_t count);
    void Close();

    bool IsOpen() const { return handle_ != kNoHandle; }
    // The operating system's error of the last failed call on the port,
    // for messages and tests (0: none yet).
    int LastSystemError() const { return lastErrno_; }

    // Where reads and writes are recorded; nothing is recorded when null.
    WireTrace* trace = nullptr;

  private:
    // Reads at least one byte and at most `capacity` before either limit
    // passes: the count, or 0 once a limit passed, a stop was requested or
    // the port failed. Nothing is traced here: callers trace what they
    // took, in the pieces a reader of the trace expects.
    int32_t ReadWithin(uint8_t* buffer, int32_t capacity, const Deadline& total,
                       const Deadline& silence);
    // Reads and drops the rest of a frame that did not fit the buffer.
    void DropRestOfFrame(uint8_t previous, uint32_t timeoutMs);
    bool Failed();

    NativeHandle handle_ = kNoHandle;
    int lastErrno_ = 0;
};

}  // namespace kv
