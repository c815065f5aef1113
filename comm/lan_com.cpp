// The TCP channel's rules, on the operating system's socket primitives.
#include "lan_com.h"

#include <algorithm>
#include <cstring>

#include "command_line.h"
#include "deadline.h"
#include "os.h"
#include "stop_request.h"

namespace kv {
namespace {

// After a stop request a send still gets this long to find room.
constexpr uint32_t kSendRoomAfterStopMs = 1000;

}  // namespace

CLanCom::~CLanCom() {
    Close();
}

int CLanCom::WaitOnce(NetEvent event, int remainingMs, bool observeStop) {
    switch (NetWait(handle_, event, SocketWaitMs(remainingMs), observeStop)) {
        case IoWait::Ready:
            return 1;
        case IoWait::NotYet:
            return 0;
        case IoWait::Stopped:
            lastErrno_ = InterruptedOsError();
            return -1;
        case IoWait::Failed:
            break;
    }
    lastErrno_ = LastOsError();
    return -1;
}

bool CLanCom::Open(const std::wstring& host, uint16_t port, bool tuneSocket) {
    if (handle_ != kNoHandle) return false;
    pending_.clear();
    pendingPos_ = 0;
    quickAck_ = tuneSocket;
    uint32_t address = 0;
    if (!NetStart() || !ResolveHostIPv4(host, address)) {
        lastErrno_ = LastOsError();
        return false;
    }
    handle_ = TcpStartConnect(address, port);
    if (handle_ == kNoHandle) {
        lastErrno_ = LastOsError();
        return false;
    }
    // The channel sets no limit of its own on the connect: the system's own
    // connect time-out ends an attempt on an unreachable address.
    int ready = 0;
    while ((ready = WaitOnce(NetEvent::Writable, -1)) == 0) {
    }
    bool ok = ready > 0;
    if (ok && !TcpConnectResult(handle_)) ok = false, lastErrno_ = LastOsError();
    if (ok && tuneSocket && !TcpTune(handle_)) ok = false, lastErrno_ = LastOsError();
    if (!ok) {
        // Nothing half-open is kept: a later open on this object starts over.
        NetClose(handle_);
        handle_ = kNoHandle;
    }
    return ok;
}

int CLanCom::SendFrame(const std::wstring& text) {
    const std::string line = CommandLineBytes(text);
    const int count = static_cast<int>(line.size());
    return Send(line.data(), count, 0) == count ? 0 : 10;
}

int CLanCom::Send(const void* data, int count, int /*flags*/) {
    if (handle_ == kNoHandle || count < 0) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // A blocking send: waits for room as often as needed; once a stop is
    // requested, for a short while only.
    Deadline afterStop(kSendRoomAfterStopMs);
    bool graceStarted = false;
    int done = 0;
    while (done < count) {
        const int n = NetSend(handle_, bytes + done, count - done);
        if (n >= 0) {
            TraceWire(trace, "tcp", WireDirection::Out, bytes + done, n);
            done += n;
            continue;
        }
        if (n != kNetWouldBlock) {
            lastErrno_ = LastOsError();
            return -1;
        }
        const bool stopping = StopRequested();
        if (stopping && !graceStarted) {
            afterStop = Deadline(kSendRoomAfterStopMs);
            graceStarted = true;
        }
        if (stopping && afterStop.Passed()) {
            lastErrno_ = InterruptedOsError();
            return -1;
        }
        if (WaitOnce(NetEvent::Writable, stopping ? afterStop.RemainingPollMs() : -1, !stopping) <
            0)
            return -1;
    }
    return count;
}

int CLanCom::ReceiveWithTimeout(void* buffer, int size, int flags, uint32_t timeoutMs) {
    if (size <= 0) return -1;
    if (pendingPos_ < pending_.size()) {
        const size_t n = std::min(static_cast<size_t>(size), pending_.size() - pendingPos_);
        std::memcpy(buffer, pending_.data() + pendingPos_, n);
        pendingPos_ += n;
        return static_cast<int>(n);
    }
    if (handle_ == kNoHandle) return -1;
    const Deadline deadline(timeoutMs);
    for (;;) {
        const int n = NetReceive(handle_, buffer, size, flags);
        if (n >= 0) {
            // The system may fall back to delayed acknowledgements after a
            // while; ask again for quick ones whenever the receive took all
            // there was (a reply, the end of a burst). A read that comes
            // back full is inside a stream, where acknowledgements may wait
            // and the extra call would only cost time.
            if (n > 0 && n < size && quickAck_) TcpRenewQuickAck(handle_);
            TraceWire(trace, "tcp", WireDirection::In, buffer, n);
            return n;
        }
        if (n != kNetWouldBlock) {
            lastErrno_ = LastOsError();
            return -1;
        }
        if (deadline.Passed()) return -2;
        if (WaitOnce(NetEvent::Readable, deadline.RemainingPollMs()) < 0) return -1;
    }
}

void CLanCom::Unread(const uint8_t* data, size_t count) {
    if (count == 0) return;
    // Drop what was already handed out, then put the bytes back in front.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(pendingPos_));
    pendingPos_ = 0;
    pending_.insert(pending_.begin(), data, data + count);
}

void CLanCom::Close() {
    pending_.clear();
    pendingPos_ = 0;
    if (handle_ == kNoHandle) return;
    NetClose(handle_);
    handle_ = kNoHandle;
}

}  // namespace kv
