// The Windows headers as every file of this folder includes them: sockets
// before the rest, no min/max macros, and without the macros that would
// rename this system's own functions.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

// kv::ReplaceFile is ours, not the system's ReplaceFileW.
#undef ReplaceFile
