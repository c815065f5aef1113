/*
 * Wraps Windows Sockets as primitives on an opaque handle for the TCP and UDP channels;
 * BoundSocket creates each socket non-blocking and bound to any local address. A TCP connection
 * starts with TcpStartConnect and is waited for with NetWait for Writable. TcpConnectResult then
 * checks it, and TcpTune sets no delay and, when the registry build number calls for it, immediate
 * acknowledgements. Send and receive return the count, kNetWouldBlock when nothing is ready, or
 * -1, with the cause left in the thread's last error for LastOsError. NetStart must succeed before
 * any socket is made.
 */
#include "net_socket.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "ack_request_rule.h"
#include "os.h"
#include "stop_wake.h"
#include "windows_api.h"

#include <mstcpip.h>

namespace kv {
namespace {

// Reporting of unreachable ports on a datagram socket (not in every
// header set).
constexpr DWORD kSioUdpConnReset = _WSAIOW(IOC_VENDOR, 12);

SOCKET Sock(NativeHandle socket) {
    return static_cast<SOCKET>(socket);
}

// A non-blocking socket reports an empty or full queue as an error. This turns that one case into
// kNetWouldBlock, so callers wait with NetWait instead of failing.
int WouldBlockOrFailure() {
    return WSAGetLastError() == WSAEWOULDBLOCK ? kNetWouldBlock : -1;
}

// "CurrentBuildNumber" under the system's version key, as the request
// rule needs it.
bool AckFrequencyWanted() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                      0x20019 /* KEY_READ */, &key) != ERROR_SUCCESS)
        return AckRequestWanted(nullptr);
    // One zeroed character beyond the byte limit keeps the text terminated even when the value
    // fills all 40 bytes without a terminator. A longer value fails the query and counts as not
    // read.
    wchar_t value[kBuildNumberBytes / sizeof(wchar_t) + 1] = {};
    DWORD bytes = kBuildNumberBytes;
    const LONG read = RegQueryValueExW(key, L"CurrentBuildNumber", nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    return AckRequestWanted(read == ERROR_SUCCESS ? value : nullptr);
}

}  // namespace

SOCKET BoundSocket(int type, u_long address) {
    const SOCKET s = socket(AF_INET, type, 0);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    u_long nonBlocking = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
        bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // closesocket may overwrite the last error, so the cause of the failure is saved and put
        // back for LastOsError.
        const int error = WSAGetLastError();
        closesocket(s);
        WSASetLastError(error);
        return INVALID_SOCKET;
    }
    return s;
}

bool AckRequestWanted(const wchar_t* buildNumber) {
    if (buildNumber == nullptr) return true;
    wchar_t* end = nullptr;
    errno = 0;
    // A build of 9600 gives false, so no request is made; 22631 gives true, and so does a number
    // too large for unsigned long, which sets errno.
    const unsigned long build = std::wcstoul(buildNumber, &end, 10);
    return errno != 0 || build >= 10000;
}

bool NetStart() {
    // Windows Sockets 1.1, started once for the process.
    static std::once_flag once;
    static bool started = false;
    static int startError = 0;
    // The start runs once per process, even with several threads. Its error is kept so that every
    // later call reports the same failure through the last error.
    std::call_once(once, [] {
        WSADATA data{};
        startError = WSAStartup(MAKEWORD(1, 1), &data);
        started = startError == 0;
    });
    if (!started) SetLastError(static_cast<DWORD>(startError));
    return started;
}

bool ResolveHostIPv4(const std::wstring& host, uint32_t& addressNetworkOrder) {
    const std::string name = ToNarrow(host);
    const unsigned long address = inet_addr(name.c_str());
    // inet_addr returns INADDR_NONE both for text that is not an address and for the broadcast
    // address, so the broadcast text is accepted by comparing the name.
    if (address != INADDR_NONE || name == "255.255.255.255") {
        addressNetworkOrder = address;
        return true;
    }
    const hostent* found = name.empty() ? nullptr : gethostbyname(name.c_str());
    // Only an IPv4 result is taken, and of it only the first address.
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_addr_list[0] == nullptr) {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return false;
    }
    in_addr first{};
    std::memcpy(&first, found->h_addr_list[0], sizeof first);
    addressNetworkOrder = first.s_addr;
    return true;
}

NativeHandle TcpStartConnect(uint32_t addressNetworkOrder, uint16_t port) {
    const SOCKET s = BoundSocket(SOCK_STREAM, INADDR_ANY);
    if (s == INVALID_SOCKET) return kNoHandle;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = addressNetworkOrder;
    // On a non-blocking socket, WSAEWOULDBLOCK means the connection is still under way. That
    // counts as started, and TcpConnectResult reads the outcome later.
    if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        const int error = WSAGetLastError();
        closesocket(s);
        WSASetLastError(error);
        return kNoHandle;
    }
    return static_cast<NativeHandle>(s);
}

bool TcpConnectResult(NativeHandle socket) {
    int error = 0;
    int length = sizeof error;
    // SO_ERROR holds the outcome of the pending connect: zero for a connection, otherwise the
    // system error, which is made the last error.
    if (getsockopt(Sock(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                   &length) != 0)
        return false;
    if (error == 0) return true;
    WSASetLastError(error);
    return false;
}

bool TcpTune(NativeHandle socket) {
    // TCP_NODELAY with a value of one byte.
    const char noDelay = 1;
    if (setsockopt(Sock(socket), IPPROTO_TCP, TCP_NODELAY, &noDelay, 1) != 0) return false;
    // When the rule says not to ask, success rests on TCP_NODELAY alone.
    if (!AckFrequencyWanted()) return true;
    DWORD frequency = 1;
    DWORD returned = 0;
    return WSAIoctl(Sock(socket), SIO_TCP_SET_ACK_FREQUENCY, &frequency, sizeof frequency,
                    nullptr, 0, &returned, nullptr, nullptr) == 0;
}

void TcpRenewQuickAck(NativeHandle) {
    // The acknowledgement frequency set by TcpTune stays in force.
}

IoWait NetWait(NativeHandle socket, NetEvent event, int waitMs, bool observeStop) {
    // A wait that passes its limit is NotYet, not a failure; Stopped tells the caller that a stop
    // request ended the wait.
    switch (WaitForSocket(Sock(socket), event == NetEvent::Writable, waitMs, observeStop)) {
        case WaitResult::Ready:
            return IoWait::Ready;
        case WaitResult::TimedOut:
            return IoWait::NotYet;
        case WaitResult::Stopped:
            return IoWait::Stopped;
        case WaitResult::Failed:
            break;
    }
    return IoWait::Failed;
}

int NetSend(NativeHandle socket, const void* data, int count) {
    const int n = ::send(Sock(socket), static_cast<const char*>(data), count, 0);
    return n == SOCKET_ERROR ? WouldBlockOrFailure() : n;
}

int NetReceive(NativeHandle socket, void* buffer, int size, int flags) {
    const int n = ::recv(Sock(socket), static_cast<char*>(buffer), size, flags);
    return n == SOCKET_ERROR ? WouldBlockOrFailure() : n;
}

NativeHandle UdpOpen() {
    const SOCKET s = BoundSocket(SOCK_DGRAM, INADDR_ANY);
    if (s == INVALID_SOCKET) return kNoHandle;
    // An unreachable port reported back by the network would otherwise fail
    // the next receive of this unconnected socket; datagram sockets ignore
    // it elsewhere.
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, kSioUdpConnReset, &report, sizeof report, nullptr, 0, &returned, nullptr,
             nullptr);
    return static_cast<NativeHandle>(s);
}

int UdpSendTo(NativeHandle socket, uint32_t addressNetworkOrder, uint16_t port, const void* data,
              int count) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = addressNetworkOrder;
    const int n = ::sendto(Sock(socket), static_cast<const char*>(data), count, 0,
                           reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    return n == SOCKET_ERROR ? -1 : n;
}

int UdpReceiveFrom(NativeHandle socket, void* buffer, int capacity, uint32_t& fromAddress) {
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int n = ::recvfrom(Sock(socket), static_cast<char*>(buffer), capacity, 0,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
    // fromAddress is 0 when the receive fails or the sender is not IPv4.
    fromAddress = from.sin_family == AF_INET ? from.sin_addr.s_addr : 0;
    if (n != SOCKET_ERROR) return n;
    // A datagram longer than the buffer: the first `capacity` bytes were
    // stored and the rest is gone. Its full length is not told here; one
    // more than the capacity says that it did not fit.
    if (WSAGetLastError() == WSAEMSGSIZE) return capacity + 1;
    return WouldBlockOrFailure();
}

void NetClose(NativeHandle socket) {
    if (socket != kNoHandle) closesocket(Sock(socket));
}

}  // namespace kv
