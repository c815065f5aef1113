// The serial channel's rules, on the operating system's port primitives.
#include "serial_com.h"

#include <algorithm>

#include "command_line.h"
#include "deadline.h"
#include "os.h"
#include "reply_frame.h"
#include "stop_request.h"

namespace kv {
namespace {

// The wait until the sooner of two limits passes, as a wait time.
int SoonerWaitMs(const Deadline& a, const Deadline& b) {
    const int aMs = a.RemainingPollMs();
    const int bMs = b.RemainingPollMs();
    return aMs < 0 ? bMs : bMs < 0 ? aMs : std::min(aMs, bMs);
}

}  // namespace

CSerialCom::~CSerialCom() {
    Close();
}

bool CSerialCom::Failed() {
    lastErrno_ = LastOsError();
    return false;
}

int CSerialCom::Open(const std::wstring& portName) {
    if (handle_ != kNoHandle) return 1;
    handle_ = SerialOpen(portName);
    if (handle_ == kNoHandle) {
        Failed();
        return 1;
    }
    return 0;
}

bool CSerialCom::ConfigureLine(uint32_t baudRate) {
    if (handle_ != kNoHandle && SerialConfigure(handle_, baudRate)) return true;
    if (handle_ != kNoHandle) Failed();
    Close();
    return false;
}

int CSerialCom::SendFrame(const std::wstring& text) {
    const std::string line = CommandLineBytes(text);
    return WriteRaw(reinterpret_cast<const uint8_t*>(line.data()),
                    static_cast<int32_t>(line.size()));
}

int CSerialCom::WriteRaw(const uint8_t* data, int32_t count) {
    if (handle_ == kNoHandle || count < 0) return 6;
    if (!SerialWriteAll(handle_, data, static_cast<size_t>(count))) return Failed(), 6;
    TraceWire(trace, "serial", WireDirection::Out, data, count);
    if (!SerialDrain(handle_)) return Failed(), 6;
    return 0;
}

int32_t CSerialCom::ReadWithin(uint8_t* buffer, int32_t capacity, const Deadline& total,
                               const Deadline& silence) {
    for (;;) {
        // A limit that has passed still gets one look at what is there.
        const int32_t n = SerialReadSome(handle_, buffer, capacity, SoonerWaitMs(total, silence));
        if (n > 0) return n;
        if (n < 0) return Failed(), 0;
        if (total.Passed() || silence.Passed() || StopRequested()) return 0;
    }
}

void CSerialCom::DropRestOfFrame(uint8_t previous, uint32_t timeoutMs) {
    // The rest, up to the line feed that ends the frame, so that the next
    // frame read starts with the next frame. It gets the frame read's time
    // limit once more, in all.
    const Deadline deadline(timeoutMs);
    for (;;) {
        uint8_t byte = 0;
        if (ReadWithin(&byte, 1, deadline, deadline) != 1) return;
        TraceWire(trace, "serial", WireDirection::In, &byte, 1);
        if (EndsFrame(previous, byte)) return;
        previous = byte;
    }
}

int CSerialCom::GetFrame(uint8_t* buffer, int32_t capacity, uint32_t timeoutMs) {
    if (handle_ == kNoHandle || capacity <= 0) return 7;
    // One byte per read, so that nothing after the frame is taken from the
    // port. Each byte gets the whole time limit: the frame fails only after
    // `timeoutMs` milliseconds without a byte.
    for (int32_t i = 0;;) {
        const Deadline byteDeadline(timeoutMs);
        uint8_t byte = 0;
        if (ReadWithin(&byte, 1, byteDeadline, byteDeadline) != 1) return 7;
        buffer[i] = byte;
        if (i > 0 && EndsFrame(buffer[i - 1], byte)) {
            TraceWire(trace, "serial", WireDirection::In, buffer, i + 1);
            buffer[i] = 0x00;
            return 0;
        }
        if (++i >= capacity) {
            TraceWire(trace, "serial", WireDirection::In, buffer, capacity);
            DropRestOfFrame(byte, timeoutMs);
            return 7;
        }
    }
}

int CSerialCom::WriteData(const uint8_t* data, int32_t count) {
    if (handle_ == kNoHandle || count < 0) return 4;
    if (!SerialFlushInput(handle_)) return Failed(), 4;
    if (!SerialWriteAll(handle_, data, static_cast<size_t>(count))) return Failed(), 4;
    TraceWire(trace, "serial", WireDirection::Out, data, count);
    if (!SerialDrain(handle_)) return Failed(), 4;
    return 0;
}

bool CSerialCom::ReadData(uint8_t* buffer, int32_t count, uint32_t perByteTimeoutMs) {
    if (handle_ == kNoHandle) return false;
    if (count <= 0) return count == 0;
    // One time limit per byte wanted, as one total for the whole read; the
    // same per-byte limit is also the longest silence between two bytes, so
    // a device that stops sending fails the read in that time, not after
    // the whole total.
    const uint64_t total = static_cast<uint64_t>(perByteTimeoutMs) * static_cast<uint64_t>(count);
    const Deadline deadline(total >= kNoLimitMs ? kNoLimitMs : static_cast<uint32_t>(total));
    Deadline silence(perByteTimeoutMs);
    for (int32_t got = 0; got < count;) {
        const int32_t n = ReadWithin(buffer + got, count - got, deadline, silence);
        if (n == 0) return false;
        TraceWire(trace, "serial", WireDirection::In, buffer + got, n);
        got += n;
        silence = Deadline(perByteTimeoutMs);
    }
    return true;
}

int32_t CSerialCom::ReadSome(uint8_t* buffer, int32_t capacity, uint32_t timeoutMs) {
    if (handle_ == kNoHandle || capacity <= 0) return 0;
    const Deadline deadline(timeoutMs);
    const int32_t n = ReadWithin(buffer, capacity, deadline, deadline);
    TraceWire(trace, "serial", WireDirection::In, buffer, n);
    return n;
}

void CSerialCom::Close() {
    if (handle_ == kNoHandle) return;
    SerialClose(handle_);
    handle_ = kNoHandle;
}

}  // namespace kv
