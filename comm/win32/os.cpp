#include "os.h"

#include "stop_request.h"
#include "stop_wake.h"
#include "windows_api.h"

namespace kv {
namespace {

HANDLE Handle(NativeHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

NativeHandle Native(HANDLE handle) {
    return reinterpret_cast<NativeHandle>(handle);
}

// CreateFileW for a file on a disk: a device, pipe or console is closed
// again and refused.
NativeHandle OpenDiskFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                          DWORD attributes) {
    const HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition, attributes,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) return kNoHandle;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        SetLastError(ERROR_INVALID_FUNCTION);
        return kNoHandle;
    }
    return Native(h);
}

}  // namespace

uint32_t TickCount() {
    return GetTickCount();
}

int LastOsError() {
    // Winsock's WSAGetLastError reads the same per-thread value.
    return static_cast<int>(GetLastError());
}

int InterruptedOsError() {
    return ERROR_OPERATION_ABORTED;
}

void SleepMs(uint32_t ms) {
    // A stop request ends the pause early: the step after it then fails at
    // its first wait. Without the stop socket, a plain Sleep.
    if (StopWakeSocket() == INVALID_SOCKET) {
        Sleep(ms);
        return;
    }
    const uint32_t start = TickCount();
    for (;;) {
        const uint32_t elapsed = TickCount() - start;
        if (elapsed >= ms || StopRequested()) return;
        const uint32_t left = ms - elapsed;
        const WaitResult r = WaitForSocket(INVALID_SOCKET, false,
                                           static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left));
        if (r == WaitResult::Stopped || r == WaitResult::Failed) return;
    }
}

std::string ToNarrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int bytes =
        WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), size, out.data(), bytes, nullptr,
                            nullptr);
    return out;
}

std::wstring ToWide(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int chars = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<size_t>(chars > 0 ? chars : 0), L'\0');
    if (chars > 0) MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), size, out.data(), chars);
    return out;
}

CLocalFile::~CLocalFile() {
    Close();
}

bool CLocalFile::OpenRead(const std::wstring& path, Share share) {
    Close();
    // Deny-write readers let other readers in; exclusive users nobody.
    const DWORD shareMode = share == Share::Exclusive ? 0 : FILE_SHARE_READ;
    file_ = OpenDiskFile(path, GENERIC_READ, shareMode, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file_ != kNoHandle) path_ = path;
    return file_ != kNoHandle;
}

bool CLocalFile::Create(const std::wstring& path) {
    Close();
    // No sharing: a file that another program has open is left as it is.
    file_ = OpenDiskFile(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (file_ != kNoHandle) path_ = path;
    return file_ != kNoHandle;
}

bool CLocalFile::CreateNewHidden(const std::wstring& path, bool& exists) {
    Close();
    exists = false;
    // No sharing while it is written; hidden until it is put in place.
    file_ = OpenDiskFile(path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
    if (file_ == kNoHandle) {
        exists = GetLastError() == ERROR_FILE_EXISTS;
        return false;
    }
    path_ = path;
    return true;
}

int64_t CLocalFile::Read(void* buffer, uint32_t count) {
    if (file_ == kNoHandle) return -1;
    auto* p = static_cast<unsigned char*>(buffer);
    uint32_t got = 0;
    while (got < count) {
        DWORD n = 0;
        if (!ReadFile(Handle(file_), p + got, count - got, &n, nullptr)) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

bool CLocalFile::Write(const void* buffer, uint32_t count) {
    if (file_ == kNoHandle) return false;
    const auto* p = static_cast<const unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!WriteFile(Handle(file_), p + done, count - done, &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return true;
}

bool CLocalFile::Sync() {
    return file_ != kNoHandle && FlushFileBuffers(Handle(file_)) != 0;
}

int64_t CLocalFile::Length() const {
    LARGE_INTEGER size{};
    if (file_ == kNoHandle || !GetFileSizeEx(Handle(file_), &size)) return -1;
    return size.QuadPart;
}

void CLocalFile::Close() {
    if (file_ != kNoHandle) {
        CloseHandle(Handle(file_));
        file_ = kNoHandle;
    }
    path_.clear();
}

bool ReplaceFile(const std::wstring& from, const std::wstring& to) {
    // The temporary file is hidden; the file in its place is not.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return false;
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0)
        SetFileAttributesW(to.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    return true;
}

bool TargetIsFree(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    // A folder or a device is not replaced by a received file.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    // Another program that has the file open makes an exclusive open fail.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_SHARING_VIOLATION;
    const bool onDisk = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    return onDisk;
}

bool RemoveFile(const std::wstring& path) {
    return DeleteFileW(path.c_str()) != 0;
}

std::FILE* OpenForAppend(const char* path) {
    // "N": not inherited by child processes.
    return std::fopen(path, "aN");
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace kv
