#include "stop_request.h"

#include <atomic>

#include "net_socket.h"
#include "stop_wake.h"
#include "windows_api.h"

namespace kv {
namespace {

std::atomic<bool> stopRequested{false};
// A datagram socket on the loopback address that sends to itself: the
// waits add it to the sockets they select on, and a stop request sends it
// one byte, so that a wait already blocked ends at once. Set once, before
// any handler runs.
std::atomic<SOCKET> wakeSocket{INVALID_SOCKET};
sockaddr_in wakeAddress{};

// Ctrl-C and Ctrl-Break arrive on a thread of their own; the run stops at
// its next wait instead of being ended.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    RequestStop();
    return TRUE;
}

}  // namespace

bool PrepareStopRequests() {
    if (wakeSocket.load() != INVALID_SOCKET) return true;
    if (!NetStart()) return false;
    const SOCKET s = BoundSocket(SOCK_DGRAM, INADDR_LOOPBACK);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(s);
        return false;
    }
    wakeAddress = address;
    wakeSocket.store(s);
    if (stopRequested.load()) RequestStop();
    return true;
}

void RequestStop() {
    stopRequested.store(true);
    const SOCKET s = wakeSocket.load();
    if (s != INVALID_SOCKET) {
        const char byte = 1;
        sendto(s, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&wakeAddress),
               sizeof wakeAddress);
    }
}

bool StopRequested() {
    return stopRequested.load();
}

void ClearStopRequest() {
    stopRequested.store(false);
    const SOCKET s = wakeSocket.load();
    if (s == INVALID_SOCKET) return;
    char bytes[64];
    while (recv(s, bytes, sizeof bytes, 0) > 0) {
    }
}

int StopWakeFd() {
    const SOCKET s = wakeSocket.load();
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

SOCKET StopWakeSocket() {
    return wakeSocket.load();
}

bool InstallStopHandlers() {
    return PrepareStopRequests() && SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

}  // namespace kv
