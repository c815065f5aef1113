// SIGTERM and SIGINT ask the simulator to stop. The request shows as a
// readable descriptor, so that every wait in poll() wakes up for it.
#pragma once

#include <string>

namespace kv::sim {

bool InstallStopHandlers(std::string& error);
// Readable once a stop was asked; -1 before InstallStopHandlers.
int StopFd();
bool StopRequested();

}  // namespace kv::sim
