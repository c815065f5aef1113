#include "lan_com.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "deadline.h"
#include "os.h"
#include "stop_aware_wait.h"
#include "stop_request.h"

namespace kv {
namespace {

// After a stop request a send still gets this long to find room.
constexpr uint32_t kSendRoomAfterStopMs = 1000;

// One wait for `events` on `fd`, at most the poll interval and at most what
// is left of `deadline`. 1 ready, 0 nothing yet, -1 error or a stop request
// (errno EINTR then).
int WaitOnce(int fd, short events, const Deadline& deadline, bool observeStop = true) {
    const int remainingMs = deadline.RemainingPollMs();
    const int waitMs = remainingMs < 0
                           ? static_cast<int>(kSocketPollIntervalMs)
                           : std::min(remainingMs, static_cast<int>(kSocketPollIntervalMs));
    switch (WaitFor(fd, events, waitMs, observeStop)) {
        case WaitResult::Ready:
            return 1;
        case WaitResult::TimedOut:
        case WaitResult::Interrupted:
            return 0;
        case WaitResult::Stopped:
            errno = EINTR;
            return -1;
        case WaitResult::Failed:
            break;
    }
    return -1;
}

bool SetIntOption(int fd, int level, int option, int value) {
    return setsockopt(fd, level, option, &value, sizeof value) == 0;
}

}  // namespace

bool ResolveHostIPv4(const std::wstring& host, uint32_t& addressNetworkOrder) {
    const std::string name = ToNarrow(host);
    in_addr address{};
    if (inet_pton(AF_INET, name.c_str(), &address) == 1) {
        addressNetworkOrder = address.s_addr;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 ||
        found == nullptr) {
        return false;
    }
    addressNetworkOrder = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

CLanCom::~CLanCom() {
    Close();
}

bool CLanCom::Open(const std::wstring& host, uint16_t port, bool tuneSocket) {
    if (fd_ >= 0) return false;
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        lastErrno_ = errno;
        return false;
    }
    pending_.clear();
    pendingPos_ = 0;
    quickAck_ = tuneSocket;

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    bool ok = bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    if (ok && !ResolveHostIPv4(host, peer.sin_addr.s_addr)) {
        errno = EHOSTUNREACH;
        ok = false;
    }
    if (ok && connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        ok = errno == EINPROGRESS || errno == EINTR;
        // The channel sets no limit of its own on the connect: the system's
        // own connect time-out ends an attempt on an unreachable address.
        const Deadline noLimit(kNoLimitMs);
        int ready = 0;
        while (ok && (ready = WaitOnce(fd_, POLLOUT, noLimit)) == 0) {
        }
        int error = 0;
        socklen_t length = sizeof error;
        ok = ok && ready > 0 && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0;
        if (ok && error != 0) {
            errno = error;
            ok = false;
        }
    }
    if (ok && tuneSocket) {
        ok = SetIntOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1) &&
             SetIntOption(fd_, IPPROTO_TCP, TCP_QUICKACK, 1);
    }
    if (!ok) {
        // Nothing half-open is kept: a later open on this object starts over.
        lastErrno_ = errno;
        ::close(fd_);
        fd_ = -1;
    }
    return ok;
}

int CLanCom::SendFrame(const std::wstring& text) {
    std::string line = ToNarrow(text);
    if (!text.empty() && text[0] == L'@') line.push_back('\0');
    line.push_back('\n');
    const int count = static_cast<int>(line.size());
    return Send(line.data(), count, 0) == count ? 0 : 10;
}

int CLanCom::Send(const void* data, int count, int flags) {
    if (fd_ < 0 || count < 0) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // A blocking send: waits for room as often as needed; once a stop is
    // requested, for a short while only.
    const Deadline noLimit(kNoLimitMs);
    Deadline afterStop(kSendRoomAfterStopMs);
    bool graceStarted = false;
    int done = 0;
    while (done < count) {
        const ssize_t n =
            ::send(fd_, bytes + done, static_cast<size_t>(count - done), flags | MSG_NOSIGNAL);
        if (n >= 0) {
            TraceWire(trace, "tcp", WireDirection::Out, bytes + done, n);
            done += static_cast<int>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            lastErrno_ = errno;
            return -1;
        }
        const bool stopping = StopRequested();
        if (stopping && !graceStarted) {
            afterStop = Deadline(kSendRoomAfterStopMs);
            graceStarted = true;
        }
        if ((stopping && afterStop.Passed()) ||
            WaitOnce(fd_, POLLOUT, stopping ? afterStop : noLimit, !stopping) < 0) {
            lastErrno_ = errno;
            return -1;
        }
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
    if (fd_ < 0) return -1;
    const Deadline deadline(timeoutMs);
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, static_cast<size_t>(size), flags);
        if (n >= 0) {
            // The system falls back to delayed acknowledgements after a
            // while; ask again for quick ones whenever the receive took
            // all there was (a reply, the end of a burst). A read that
            // comes back full is inside a stream, where acknowledgements
            // may wait and the extra call would only cost time.
            if (n > 0 && n < size && quickAck_) SetIntOption(fd_, IPPROTO_TCP, TCP_QUICKACK, 1);
            TraceWire(trace, "tcp", WireDirection::In, buffer, n);
            return static_cast<int>(n);
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            lastErrno_ = errno;
            return -1;
        }
        if (deadline.Passed()) return -2;
        if (WaitOnce(fd_, POLLIN, deadline) < 0) {
            lastErrno_ = errno;
            return -1;
        }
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
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

}  // namespace kv
