// The operating system's serial port as a few primitives on an opaque
// handle. Everything the system does with a port beyond them (command line
// framing, frame ends, time limits per byte, the wire trace) is written
// once, in CSerialCom. A failing primitive leaves LastOsError() telling why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "native_handle.h"

namespace kv {

// The platform's name for a port: COM1 is "\\.\COM1" on Windows; on POSIX
// a name with "/" is a path, "COMn" is the n-th serial port, anything else
// is a name below the device folder.
std::wstring SerialDevicePath(const std::wstring& portName);

// Opens the port for exclusive use, binary data passing unchanged and the
// line speed left as the driver has it: the handle, or kNoHandle.
NativeHandle SerialOpen(const std::wstring& portName);

// 8 data bits, no parity, 1 stop bit, no flow control, DTR and RTS
// inactive, at `baudRate`.
bool SerialConfigure(NativeHandle port, uint32_t baudRate);

// Waits at most `waitMs` (-1: no limit) for input, then reads what has
// arrived, at most `capacity` bytes. Returns the count; 0 when nothing came
// in that time, a signal broke the wait or a stop was requested (the caller
// looks at its limits and waits again); -1 when the port failed or hung up.
int32_t SerialReadSome(NativeHandle port, uint8_t* buffer, int32_t capacity, int waitMs);

// Writes every byte, waiting for room in the output queue as long as it
// takes; once a stop is requested, only for a short while.
bool SerialWriteAll(NativeHandle port, const uint8_t* data, size_t count);

// Returns once the driver has transmitted every byte written.
bool SerialDrain(NativeHandle port);

// Discards what the port received and nobody has read yet.
bool SerialFlushInput(NativeHandle port);

void SerialClose(NativeHandle port);

}  // namespace kv
