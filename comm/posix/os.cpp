#include "os.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "stop_aware_wait.h"

namespace kv {

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

int LastOsError() {
    return errno;
}

int InterruptedOsError() {
    return EINTR;
}

void SleepMs(uint32_t ms) {
    // A stop request ends the pause early: the step after it then fails at
    // its first wait.
    const uint32_t start = TickCount();
    for (;;) {
        const uint32_t elapsed = TickCount() - start;
        if (elapsed >= ms) return;
        const uint32_t left = std::min<uint32_t>(ms - elapsed, INT_MAX);
        const WaitResult r = WaitFor(-1, 0, static_cast<int>(left));
        if (r == WaitResult::Stopped || r == WaitResult::Failed) return;
    }
}

std::string ToNarrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const auto cp = static_cast<uint32_t>(wc);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out.push_back(static_cast<char>(cp - 0xDC00));  // a byte kept from invalid input
        } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            out.push_back('?');
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::wstring ToWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        size_t len = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        if (b0 < 0x80) {
            out.push_back(static_cast<wchar_t>(b0));
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1Fu, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0Fu, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07u, min = 0x10000;
        }
        bool valid = len != 0 && i + len <= text.size();
        for (size_t k = 1; valid && k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            valid = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3Fu);
        }
        valid = valid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (valid) {
            out.push_back(static_cast<wchar_t>(cp));
            i += len;
        } else {
            out.push_back(static_cast<wchar_t>(0xDC00 + b0));
            ++i;
        }
    }
    return out;
}

namespace {

int Fd(NativeHandle file) {
    return static_cast<int>(file);
}

}  // namespace

CLocalFile::~CLocalFile() {
    Close();
}

bool CLocalFile::OpenRead(const std::wstring& path, Share share) {
    Close();
    const std::string native = ToNarrow(path);
    // Without O_NONBLOCK the open of a FIFO waits for a writer, for ever;
    // only regular files are taken, and those read the same either way.
    const int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    const int lockMode = share == Share::Exclusive ? LOCK_EX : LOCK_SH;
    if (flock(fd, lockMode | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    file_ = fd;
    path_ = path;
    return true;
}

bool CLocalFile::Create(const std::wstring& path) {
    Close();
    const std::string native = ToNarrow(path);
    const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Lock before truncating so that a file in use by another reader or
    // writer is left as it is.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    file_ = fd;
    path_ = path;
    return true;
}

bool CLocalFile::CreateNewHidden(const std::wstring& path, bool& exists) {
    Close();
    exists = false;
    const std::string native = ToNarrow(path);
    // Mode 0666 with O_EXCL: the kernel applies the process umask, so the
    // file gets the usual permissions without reading the umask (reading it
    // means changing it, a race with every other thread).
    const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        exists = errno == EEXIST;
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        unlink(native.c_str());
        errno = error;
        return false;
    }
    file_ = fd;
    path_ = path;
    return true;
}

bool CLocalFile::Sync() {
    if (file_ == kNoHandle) return false;
    while (fsync(Fd(file_)) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

int64_t CLocalFile::Read(void* buffer, uint32_t count) {
    if (file_ == kNoHandle) return -1;
    auto* p = static_cast<unsigned char*>(buffer);
    uint32_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(Fd(file_), p + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<uint32_t>(n);
    }
    return got;
}

bool CLocalFile::Write(const void* buffer, uint32_t count) {
    if (file_ == kNoHandle) return false;
    const auto* p = static_cast<const unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(Fd(file_), p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    return true;
}

int64_t CLocalFile::Length() const {
    struct stat st {};
    if (file_ == kNoHandle || fstat(Fd(file_), &st) != 0) return -1;
    return st.st_size;
}

void CLocalFile::Close() {
    if (file_ != kNoHandle) {
        ::close(Fd(file_));
        file_ = kNoHandle;
    }
    path_.clear();
}

bool ReplaceFile(const std::wstring& from, const std::wstring& to) {
    const std::string target = ToNarrow(to);
    if (rename(ToNarrow(from).c_str(), target.c_str()) != 0) return false;
    // The new name lives in the folder: sync it too, so that after a power
    // loss the name points at the synced data. Folders that cannot be
    // synced (some file systems refuse) leave the rename as it is.
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string(".")
                            : slash == 0               ? std::string("/")
                                                       : target.substr(0, slash);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        ::close(fd);
    }
    return true;
}

bool TargetIsFree(const std::wstring& path) {
    const std::string native = ToNarrow(path);
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) return errno == ENOENT;
    // A FIFO, device or folder is not replaced by a received file.
    if (!S_ISREG(st.st_mode)) return false;
    const int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return true;  // unreadable, not locked by anyone we can see
    // Another user holding a lock on it would have kept an exclusive
    // create from opening it.
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

bool RemoveFile(const std::wstring& path) {
    return unlink(ToNarrow(path).c_str()) == 0;
}

std::FILE* OpenForAppend(const char* path) {
    return std::fopen(path, "ae");
}

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

}  // namespace kv
