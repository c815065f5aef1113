// Frame writes, frame reads and the command exchange of the library.
#include <string>

#include "deadline.h"
#include "error_table.h"
#include "library_ops.h"
#include "os.h"
#include "reply_frame.h"

namespace kv::api {
namespace {

constexpr uint32_t kExchangeFrameTimeoutMs = 10000;

}  // namespace

int LibSendFrame(CQZ_CLI& c, const std::wstring& line) {
    switch (c.portType) {
        case PortType::Com:
        case PortType::Usb: {
            // The platform's narrow text, as on the LAN and in every other
            // command line: a device path reaches the device as the same
            // bytes whichever program or channel wrote it.
            const std::string bytes = ToNarrow(line) + "\n";
            if (c.serial.WriteRaw(reinterpret_cast<const uint8_t*>(bytes.data()),
                                  static_cast<int32_t>(bytes.size())) != 0)
                return c.SetError(kErrCommandTransmission);
            return 0;
        }
        case PortType::Lan: {
            const std::string bytes = ToNarrow(line) + "\n";
            if (c.tcp.Send(bytes.data(), static_cast<int>(bytes.size()), 0) <= 0)
                return c.SetError(kErrCommandTransmission);
            return 0;
        }
        case PortType::None:
            break;
    }
    return c.SetError(kErrNotOpen);
}

int LibGetFrame(CQZ_CLI& c, uint8_t* buffer, int32_t capacity, uint32_t timeoutMs) {
    // Without a buffer to put it in, no byte of a frame is taken from the
    // device: it stays there for a read that can hold it.
    if (c.portType != PortType::None && (buffer == nullptr || capacity < 1))
        return c.SetError(kErrCommandReception);
    switch (c.portType) {
        case PortType::Com:
        case PortType::Usb:
            // A time limit of 0 sets no limit on a serial port.
            return c.serial.GetFrame(buffer, capacity, timeoutMs == 0 ? kNoLimitMs : timeoutMs) == 0
                       ? 0
                       : c.SetError(kErrCommandReception);
        case PortType::Lan:
            // A time limit of 0 gives up at once on the network.
            return c.GetFrame(buffer, capacity, timeoutMs == 0 ? 1 : timeoutMs);
        case PortType::None:
            break;
    }
    return c.SetError(kErrNotOpen);
}

int LibExeCommand(CQZ_CLI& c, const std::wstring& command, uint8_t* reply, int32_t capacity,
                  uint32_t timeoutMs, int32_t* prompt, KV_CommandCallback callback) {
    if (prompt != nullptr) *prompt = 0;
    // A command whose reply cannot be stored is not sent: its reply would
    // be left for the next exchange to read.
    if (reply == nullptr || capacity < 1) return c.SetError(kErrCommandExecution);
    const Deadline deadline(timeoutMs);
    if (LibSendFrame(c, command) != 0) return c.SetError(kErrCommandExecution);
    for (;;) {
        if (callback != nullptr) callback(0);
        if (LibGetFrame(c, reply, capacity, kExchangeFrameTimeoutMs) != 0)
            return c.SetError(kErrCommandExecution);
        if (IsFinalFrame(reply, capacity)) break;
        // The time is looked at only after a complete intermediate frame;
        // running out of it is no error.
        if (deadline.Passed()) break;
    }
    const char last = FrameMarker(reply, capacity);
    if (prompt != nullptr) *prompt = last == '>' ? KV_PROMPT_OK : last == '!' ? KV_PROMPT_ERROR : 0;
    // The reply is the frame's text without its marker.
    if (last != 0) reply[FrameTextLength(reply, capacity) - 1] = 0;
    return 0;
}

}  // namespace kv::api
