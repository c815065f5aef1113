// A request to stop the running operation, made from a signal handler.
//
// The library never installs a signal handler of its own: the console
// program does (InstallStopHandlers), and a host program may call
// RequestStop from its own. Once a stop is requested every wait of the
// channels ends as if its time limit had passed, and so do the fixed pauses,
// so the running operation fails at its next wait and unwinds through its
// usual failure path (a block transfer cancels, a temporary file is
// removed, the port is closed normally).
#pragma once

namespace kv {

// Makes the wake-up descriptor that lets a wait already blocked in the
// system see a later request at once. Call once before any signal can
// request a stop; without it a request is still seen, but only by waits
// that begin after it (or when a signal interrupts the wait). False when
// the descriptor could not be made.
bool PrepareStopRequests();

// Asks the running operation to stop. Safe inside a signal handler.
void RequestStop();

// True once a stop was requested (and not cleared since).
bool StopRequested();

// Forgets a request, so that later operations run normally again (tests,
// or a host program that goes on after a stopped operation).
void ClearStopRequest();

// Readable while a stop is requested; -1 before PrepareStopRequests.
// Waits add it to the descriptors they poll.
int StopWakeFd();

// For the console program only: SIGINT, SIGTERM and SIGHUP request a stop,
// and SIGPIPE and SIGXFSZ are ignored so that writing to a closed pipe, or
// past the file size limit, is an ordinary write error. False when a
// handler could not be installed.
bool InstallStopHandlers();

}  // namespace kv
