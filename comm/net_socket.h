// The operating system's IPv4 sockets as a few primitives on an opaque
// handle. Sockets are non-blocking; the TCP and UDP channels wait for them
// with NetWait, in waits they bound themselves. Every rule of the system
// (command line framing, bytes kept after a frame end, the datagram sender
// filter and size limit, time limits) is written once in the channels.
// A failing primitive leaves LastOsError() telling why.
#pragma once

#include <cstdint>
#include <string>

#include "native_handle.h"

namespace kv {

// A send or receive that would have had to wait.
constexpr int kNetWouldBlock = -2;

// What NetWait waits for.
enum class NetEvent { Readable, Writable };

// Starts the platform's sockets for the process (once; later calls only
// report the first result).
bool NetStart();

// The IPv4 address of `host`: dotted form, else resolved as a host name,
// in network byte order. False when neither works.
bool ResolveHostIPv4(const std::wstring& host, uint32_t& addressNetworkOrder);

// A non-blocking TCP socket bound to any local address, with a connect to
// `address`:`port` started. The caller waits until it is writable, then
// asks TcpConnectResult. kNoHandle when the socket could not be made or the
// connect failed at once.
NativeHandle TcpStartConnect(uint32_t addressNetworkOrder, uint16_t port);

// True when the connect started by TcpStartConnect succeeded.
bool TcpConnectResult(NativeHandle socket);

// Turns off send coalescing and asks for quick acknowledgements, where the
// platform offers them.
bool TcpTune(NativeHandle socket);

// Asks again for quick acknowledgements, on platforms that fall back to
// delayed ones after a while; nothing elsewhere.
void TcpRenewQuickAck(NativeHandle socket);

// One wait of at most `waitMs` (-1: no limit) for `event`. With
// `observeStop`, a stop request ends it (also one made before the call).
IoWait NetWait(NativeHandle socket, NetEvent event, int waitMs, bool observeStop = true);

// Sends what fits now: the count sent (>= 0), kNetWouldBlock, or -1.
int NetSend(NativeHandle socket, const void* data, int count);

// Receives what is there: the count (> 0), 0 when the peer closed the
// connection, kNetWouldBlock, or -1.
int NetReceive(NativeHandle socket, void* buffer, int size, int flags);

// A non-blocking datagram socket bound to any local address and a port the
// system chooses; kNoHandle on failure.
NativeHandle UdpOpen();

// Sends one datagram without waiting: `count`, or -1 (a full send queue
// included).
int UdpSendTo(NativeHandle socket, uint32_t addressNetworkOrder, uint16_t port, const void* data,
              int count);

// Takes one datagram: its full length, which is above `capacity` when it
// did not fit (then only `capacity` bytes were stored); kNetWouldBlock; or
// -1. `fromAddress` is the sender's IPv4 address (0 for any other kind).
int UdpReceiveFrom(NativeHandle socket, void* buffer, int capacity, uint32_t& fromAddress);

void NetClose(NativeHandle socket);

}  // namespace kv
