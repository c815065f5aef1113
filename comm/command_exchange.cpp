// The command exchange and the raw data operations of a connection.

#include "deadline.h"
#include "error_table.h"
#include "qz_cli.h"
#include "reply_frame.h"

namespace kv {
namespace {

// Frame wait used when GetFrame gets 0, and overall limit of ExeCommand when it gets 0; stream
// reads always wait kStreamReceiveTimeoutMs per call.
constexpr uint32_t kDefaultFrameTimeoutMs = 10000;
constexpr uint32_t kDefaultExchangeTimeoutMs = 60000;
constexpr uint32_t kStreamReceiveTimeoutMs = 10000;

// Reads and drops the rest of a reply frame that did not fit the caller's
// buffer, up to the line feed that ends it; what follows that line feed is
// kept for the next read. `previous` is the last byte stored. The rest gets
// the frame read's time limit once more, in all.
void DropRestOfFrame(CLanCom& tcp, uint8_t previous, uint32_t timeoutMs) {
    const Deadline deadline(timeoutMs);
    uint8_t chunk[256];
    for (;;) {
        const int leftMs = deadline.RemainingPollMs();
        // 0 means the limit has passed; -1 (no limit) is passed on as kNoLimitMs for the socket
        // wait.
        if (leftMs == 0) return;
        const int n = tcp.ReceiveWithTimeout(
            chunk, sizeof chunk, 0, leftMs < 0 ? kNoLimitMs : static_cast<uint32_t>(leftMs));
        if (n <= 0) return;
        for (int i = 0; i < n; ++i) {
            if (EndsFrame(previous, chunk[i])) {
                // Everything after the line feed at i goes back to the socket; with n = 10 and i =
                // 3, the six bytes 4..9 are unread.
                tcp.Unread(chunk + i + 1, static_cast<size_t>(n - i - 1));
                return;
            }
            previous = chunk[i];
        }
    }
}

}  // namespace

// COM and USB share the serial path; any nonzero transport result becomes kErrCommandTransmission,
// and an unopened connection gives kErrNotOpen.
int CQZ_CLI::SendFrame(const std::wstring& text) {
    switch (portType) {
        case PortType::Com:
        case PortType::Usb:
            return serial.SendFrame(text) == 0 ? 0 : SetError(kErrCommandTransmission);
        case PortType::Lan:
            return tcp.SendFrame(text) == 0 ? 0 : SetError(kErrCommandTransmission);
        case PortType::None:
            break;
    }
    return SetError(kErrNotOpen);
}

// On the LAN the frame is collected from repeated socket reads and scanned byte by byte; the byte
// that ends the frame is overwritten with 0x00, so the buffer holds terminated text.
int CQZ_CLI::GetFrame(uint8_t* buffer, int32_t capacity, uint32_t timeoutMs) {
    if (timeoutMs == 0) timeoutMs = kDefaultFrameTimeoutMs;
    switch (portType) {
        case PortType::Com:
        case PortType::Usb:
            return serial.GetFrame(buffer, capacity, timeoutMs) == 0
                       ? 0
                       : SetError(kErrCommandReception);
        case PortType::Lan: {
            int32_t i = 0;
            // Each read gets the full timeoutMs again, so a reply that keeps trickling in can take
            // longer than timeoutMs in all.
            while (i < capacity) {
                const int n = tcp.ReceiveWithTimeout(buffer + i, capacity - i, 0, timeoutMs);
                if (n <= 0) break;
                const int32_t end = i + n;
                for (; i < end; ++i) {
                    // EndsFrame looks at a pair of bytes, so the first byte of the buffer cannot
                    // end a frame; the previous byte may come from an earlier read.
                    if (i > 0 && EndsFrame(buffer[i - 1], buffer[i])) {
                        buffer[i] = 0x00;
                        // What came after the frame belongs to the next read.
                        tcp.Unread(buffer + i + 1, static_cast<size_t>(end - i - 1));
                        return 0;
                    }
                }
            }
            // The buffer filled up without a frame end: the rest of that frame is drained so the
            // next read starts at a frame boundary, yet the call still fails. After a timeout or
            // socket error nothing is drained.
            if (i > 0 && i == capacity) DropRestOfFrame(tcp, buffer[i - 1], timeoutMs);
            return SetError(kErrCommandReception);
        }
        case PortType::None:
            break;
    }
    return SetError(kErrNotOpen);
}

// Reads frames until IsFinalFrame accepts one, leaving the final reply in buffer. With timeoutMs 0
// each frame waits up to 10 s and the whole exchange 60 s, but the overall limit is checked only
// after an intermediate frame, so the total can exceed 60 s by up to one frame wait.
int CQZ_CLI::ExeCommand(const std::wstring& text, uint8_t* buffer, int32_t capacity,
                        uint32_t timeoutMs) {
    // An unopened port and a failed send both return kErrCommandExecution.
    if (portType == PortType::None || SendFrame(text) != 0) return SetError(kErrCommandExecution);
    const Deadline deadline(timeoutMs == 0 ? kDefaultExchangeTimeoutMs : timeoutMs);
    for (;;) {
        if (GetFrame(buffer, capacity, timeoutMs) != 0) return SetError(kErrCommandExecution);
        if (IsFinalFrame(buffer, capacity)) return 0;
        // Only intermediate frames so far: the overall limit is looked at
        // after each of them.
        if (deadline.Passed()) return SetError(kErrCommandTimeout);
    }
}

// Raw data goes over serial on COM and as a UDP datagram on the LAN; USB has no raw data path here
// and returns kErrNotOpen.
int CQZ_CLI::WriteData(const uint8_t* data, int32_t count) {
    switch (portType) {
        case PortType::Com:
            return serial.WriteData(data, count) == 0 ? 0 : SetError(kErrTransmission);
        case PortType::Lan:
            // One datagram; a socket error or nothing sent is a failure.
            return udp.SendTo(data, count) > 0 ? 0 : SetError(kErrTransmission);
        case PortType::Usb:
        case PortType::None:
            break;
    }
    return SetError(kErrNotOpen);
}

// On the LAN `count` is filled from as many datagrams as it takes, and each wait gets
// perByteTimeoutMs.
int CQZ_CLI::ReadData(uint8_t* buffer, int32_t count, uint32_t perByteTimeoutMs) {
    switch (portType) {
        case PortType::Com:
            return serial.ReadData(buffer, count, perByteTimeoutMs) ? 0 : SetError(kErrReception);
        case PortType::Lan: {
            int32_t got = 0;
            while (got < count) {
                const int n =
                    udp.ReceiveWithTimeout(buffer + got, count - got, 0, perByteTimeoutMs);
                if (n <= 0) return SetError(kErrReception);
                got += n;
            }
            return 0;
        }
        case PortType::Usb:
        case PortType::None:
            break;
    }
    return SetError(kErrNotOpen);
}

// Reads exactly `count` bytes, failing when one wait exceeds 10 s; bytes already stored stay in
// buffer. An unopened connection gives kErrInvalidChannel here.
int CQZ_CLI::ReadStream(uint8_t* buffer, int32_t count) {
    switch (portType) {
        case PortType::Com:
        case PortType::Usb:
            return serial.ReadData(buffer, count, kStreamReceiveTimeoutMs)
                       ? 0
                       : SetError(kErrReception);
        case PortType::Lan: {
            int32_t got = 0;
            while (got < count) {
                const int n =
                    tcp.ReceiveWithTimeout(buffer + got, count - got, 0, kStreamReceiveTimeoutMs);
                if (n <= 0) return SetError(kErrReception);
                got += n;
            }
            return 0;
        }
        case PortType::None:
            break;
    }
    return SetError(kErrInvalidChannel);
}

// Returns after a single read with whatever arrived. `got` is meaningful only when the call
// returns 0: after a serial failure it holds ReadSome's own result.
int CQZ_CLI::ReadStreamSome(uint8_t* buffer, int32_t capacity, int32_t& got) {
    got = 0;
    switch (portType) {
        case PortType::Com:
        case PortType::Usb:
            got = serial.ReadSome(buffer, capacity, kStreamReceiveTimeoutMs);
            return got > 0 ? 0 : SetError(kErrReception);
        case PortType::Lan: {
            const int n = tcp.ReceiveWithTimeout(buffer, capacity, 0, kStreamReceiveTimeoutMs);
            if (n <= 0) return SetError(kErrReception);
            got = n;
            return 0;
        }
        case PortType::None:
            break;
    }
    return SetError(kErrInvalidChannel);
}

int CQZ_CLI::WriteStream(const uint8_t* data, int32_t count) {
    switch (portType) {
        case PortType::Com:
        case PortType::Usb:
            return serial.WriteData(data, count) == 0 ? 0 : SetError(kErrTransmission);
        case PortType::Lan:
            // One Send must take all `count` bytes; a short send fails, and a negative count fails
            // without sending.
            return count >= 0 && tcp.Send(data, count, 0) == count ? 0 : SetError(kErrTransmission);
        case PortType::None:
            break;
    }
    return SetError(kErrNotOpen);
}

}  // namespace kv
