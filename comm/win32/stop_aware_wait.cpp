#include "stop_request.h"
#include "stop_wake.h"

namespace kv {

WaitResult WaitForSocket(SOCKET socket, bool forWrite, int timeoutMs, bool observeStop) {
    if (observeStop && StopRequested()) return WaitResult::Stopped;
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (socket != INVALID_SOCKET) {
        if (forWrite) {
            // A connect that fails shows in the failed set, not the writable one.
            FD_SET(socket, &writable);
            FD_SET(socket, &failed);
        } else {
            FD_SET(socket, &readable);
        }
    }
    const SOCKET wake = observeStop ? StopWakeSocket() : INVALID_SOCKET;
    if (wake != INVALID_SOCKET) FD_SET(wake, &readable);
    if (readable.fd_count + writable.fd_count == 0) {
        // Nothing to select on (select refuses empty sets): a plain pause.
        Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        if (observeStop && StopRequested()) return WaitResult::Stopped;
        return WaitResult::TimedOut;
    }
    timeval limit{};
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    const int r = select(0, &readable, &writable, &failed, timeoutMs < 0 ? nullptr : &limit);
    if (observeStop && StopRequested()) return WaitResult::Stopped;
    if (r == SOCKET_ERROR) return WaitResult::Failed;
    if (socket != INVALID_SOCKET &&
        (FD_ISSET(socket, &readable) || FD_ISSET(socket, &writable) || FD_ISSET(socket, &failed)))
        return WaitResult::Ready;
    if (wake != INVALID_SOCKET && FD_ISSET(wake, &readable)) {
        // A byte without a request (left from an earlier, cleared one, or
        // sent by another program): take it, so that the next wait blocks.
        char bytes[64];
        while (recv(wake, bytes, sizeof bytes, 0) > 0) {
        }
    }
    return WaitResult::TimedOut;
}

}  // namespace kv
