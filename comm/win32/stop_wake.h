// The socket that a stop request makes readable (see stop_request.h), and
// a wait on a socket that also ends when a stop is requested.
#pragma once

#include "windows_api.h"

namespace kv {

// A non-blocking IPv4 socket of `type` bound to `address` (host order,
// e.g. INADDR_ANY) and a port the system chooses; INVALID_SOCKET on failure,
// with the system's error kept.
SOCKET BoundSocket(int type, u_long address);

// INVALID_SOCKET before PrepareStopRequests.
SOCKET StopWakeSocket();

enum class WaitResult { Ready, TimedOut, Stopped, Failed };

// Waits up to `timeoutMs` (-1: no limit) until `socket` is readable
// (`forWrite` false) or writable or failed (`forWrite` true); an
// INVALID_SOCKET only waits. With `observeStop` a stop request ends the
// wait at once, also one made before the call.
WaitResult WaitForSocket(SOCKET socket, bool forWrite, int timeoutMs, bool observeStop = true);

}  // namespace kv
