#include "serial_port.h"

#include <algorithm>

#include "stop_request.h"
#include "stop_wake.h"
#include "windows_api.h"

namespace kv {
namespace {

// Once stop requests can come (the console program), a read waits at most
// this long at a time, so that a stop (which cannot wake a synchronous
// read) is seen soon; the caller waits again with what is left of its
// limit.
constexpr DWORD kStopCheckMs = 250;

HANDLE Handle(NativeHandle port) {
    return reinterpret_cast<HANDLE>(port);
}

// Sets the read time-outs for one read of `capacity` bytes that waits at
// most `waitMs` (a negative value: no limit) and returns what has arrived.
// As with every read of the channel: the port's time-outs are read first
// and, when that works, written back changed (writes without a limit); the
// result of the write is not tested.
void SetReadTimeouts(HANDLE port, int32_t capacity, int waitMs) {
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(port, &t)) return;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 0;
    if (waitMs == 0) {
        // Only what is there already, at once.
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = 0;
    } else if (capacity == 1) {
        // One byte: it returns as soon as the byte is there, or after the
        // time limit without one (no limit when both totals are 0).
        t.ReadIntervalTimeout = 0;
        t.ReadTotalTimeoutMultiplier = waitMs < 0 ? 0 : static_cast<DWORD>(waitMs);
        t.ReadTotalTimeoutConstant = 0;
    } else {
        // Several bytes: returns at once with what has arrived; when
        // nothing has, with the first byte, or after the time limit.
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        t.ReadTotalTimeoutConstant = waitMs < 0 ? MAXDWORD - 1 : static_cast<DWORD>(waitMs);
    }
    SetCommTimeouts(port, &t);
}

}  // namespace

std::wstring SerialDevicePath(const std::wstring& portName) {
    return L"\\\\.\\" + portName;
}

NativeHandle SerialOpen(const std::wstring& portName) {
    // Read and write access, no sharing, open-existing, synchronous I/O.
    const HANDLE h = CreateFileW(SerialDevicePath(portName).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<NativeHandle>(h);
}

bool SerialConfigure(NativeHandle port, uint32_t baudRate) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(Handle(port), &dcb)) return false;
    dcb.BaudRate = baudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Flag word: the bits 0x3B7E cleared, 0x4001 set; fTXContinueOnXoff,
    // fErrorChar, the XON/XOFF limits and the special characters kept.
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = 1;
    return SetCommState(Handle(port), &dcb) != 0;
}

int32_t SerialReadSome(NativeHandle port, uint8_t* buffer, int32_t capacity, int waitMs) {
    if (StopRequested()) return 0;
    const int sliceMs = StopWakeSocket() == INVALID_SOCKET ? waitMs
                        : waitMs < 0 ? static_cast<int>(kStopCheckMs)
                                     : std::min(waitMs, static_cast<int>(kStopCheckMs));
    SetReadTimeouts(Handle(port), capacity, sliceMs);
    DWORD got = 0;
    if (!ReadFile(Handle(port), buffer, static_cast<DWORD>(capacity), &got, nullptr)) return -1;
    return static_cast<int32_t>(got);
}

bool SerialWriteAll(NativeHandle port, const uint8_t* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(count - done, 0x40000000));
        DWORD n = 0;
        if (!WriteFile(Handle(port), data + done, piece, &n, nullptr)) return false;
        if (n == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += n;
    }
    return true;
}

bool SerialDrain(NativeHandle port) {
    return FlushFileBuffers(Handle(port)) != 0;
}

bool SerialFlushInput(NativeHandle port) {
    return PurgeComm(Handle(port), PURGE_RXCLEAR) != 0;
}

void SerialClose(NativeHandle port) {
    if (port != kNoHandle) CloseHandle(Handle(port));
}

}  // namespace kv
