// The exported functions of kv_comm: handle checks, the process-wide
// last-error text, wide and narrow variants. No exception leaves here.
#include "kv_comm.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "error_table.h"
#include "library_ops.h"
#include "os.h"
#include "qz_cli.h"
#include "text_compare.h"
#include "trace_file.h"

namespace {

using kv::CQZ_CLI;

constexpr uint32_t kOpenHandleTag = 0x310369AA;
constexpr int32_t kInvalidHandle = 1;

// The last failure's message, shared by every handle and thread; the lock
// keeps concurrent failures from tearing it.
std::mutex gLastErrorLock;
std::wstring gLastError;

void SetLastError(const std::wstring& text) {
    std::lock_guard<std::mutex> guard(gLastErrorLock);
    gLastError = text;
}

std::wstring LastError() {
    std::lock_guard<std::mutex> guard(gLastErrorLock);
    return gLastError;
}

// Narrow texts are UTF-8; a null text stays null.
struct WideArg {
    explicit WideArg(const char* text) : isNull(text == nullptr) {
        if (!isNull) value = kv::ToWide(text);
    }
    const wchar_t* get() const { return isNull ? nullptr : value.c_str(); }
    bool isNull;
    std::wstring value;
};

std::wstring Text(const wchar_t* text) {
    return text != nullptr ? text : L"";
}

// The connection objects handed out and not yet closed, with the number of
// calls running on each. A handle is looked up here before its tag is read,
// so a stray pointer is turned away without being touched. A close that
// comes while a call runs on the handle (from one of its callbacks) is
// kept for the moment that call returns: the engine must not lose its
// connection object under it.
struct HandleUse {
    int runningCalls = 0;
    bool closeWaiting = false;
};
std::mutex gHandlesLock;
std::unordered_map<const void*, HandleUse> gHandles;

void Register(CQZ_CLI* c) {
    std::lock_guard<std::mutex> guard(gHandlesLock);
    gHandles[c] = HandleUse{};
    c->handleTag = kOpenHandleTag;
}

// The entry of an open handle that is not waiting to be closed, or null.
// Call with gHandlesLock held.
HandleUse* OpenEntry(KV_HANDLE handle) {
    const auto found = gHandles.find(handle);
    if (found == gHandles.end() || found->second.closeWaiting) return nullptr;
    if (static_cast<CQZ_CLI*>(handle)->handleTag != kOpenHandleTag) return nullptr;
    return &found->second;
}

// A checked handle for the length of one call: the connection object stays
// alive until the call is over, and a close asked for meanwhile happens
// then.
class HandleCall {
  public:
    explicit HandleCall(KV_HANDLE handle) {
        {
            std::lock_guard<std::mutex> guard(gHandlesLock);
            if (HandleUse* use = OpenEntry(handle)) {
                use->runningCalls++;
                c_ = static_cast<CQZ_CLI*>(handle);
                return;
            }
        }
        SetLastError(L"Invalid Handle");
    }
    ~HandleCall() {
        if (c_ == nullptr) return;
        {
            std::lock_guard<std::mutex> guard(gHandlesLock);
            const auto found = gHandles.find(c_);
            if (--found->second.runningCalls > 0 || !found->second.closeWaiting) return;
            gHandles.erase(found);
        }
        c_->CloseCommPort();
        c_->handleTag = 0;
        delete c_;
    }
    HandleCall(const HandleCall&) = delete;
    HandleCall& operator=(const HandleCall&) = delete;

    CQZ_CLI* get() const { return c_; }

  private:
    CQZ_CLI* c_ = nullptr;
};

// Runs `operation` on a checked handle and hands a failure's message over.
template <typename Operation>
int32_t OnHandle(KV_HANDLE handle, Operation operation) {
    try {
        const HandleCall call(handle);
        if (call.get() == nullptr) return kInvalidHandle;
        const int result = operation(*call.get());
        if (result != 0) SetLastError(call.get()->lastError);
        return result;
    } catch (const std::bad_alloc&) {
        SetLastError(L"Error. Out of memory.");
        return kv::kErrCommandExecution;
    } catch (...) {
        SetLastError(L"Error. Unexpected failure.");
        return kv::kErrCommandExecution;
    }
}

// Wide variants with a text result read into a narrow scratch buffer and
// copy it back converted, whatever the result.
template <typename Operation>
int32_t WithScratch(wchar_t* buffer, int32_t capacity, Operation operation) {
    std::vector<uint8_t> scratch(static_cast<size_t>(capacity > 0 ? capacity : 1), 0);
    const int32_t result = operation(reinterpret_cast<char*>(scratch.data()));
    if (buffer != nullptr && capacity >= 1) {
        const size_t length =
            strnlen(reinterpret_cast<const char*>(scratch.data()), static_cast<size_t>(capacity));
        const std::wstring text =
            kv::ToWide(std::string_view(reinterpret_cast<const char*>(scratch.data()), length));
        const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
        std::wmemcpy(buffer, text.data(), n);
        buffer[n] = L'\0';
    }
    return result;
}

}  // namespace

extern "C" {

KV_API void KV_GetLastErrorMessageW(wchar_t* buffer, int32_t capacity) {
    if (buffer == nullptr || capacity < 1) return;
    const std::wstring text = LastError();
    const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
    std::wmemcpy(buffer, text.data(), n);
    buffer[n] = L'\0';
}

KV_API void KV_GetLastErrorMessageA(char* buffer, int32_t capacity) {
    if (buffer == nullptr || capacity < 1) return;
    const std::string text = kv::ToNarrow(LastError());
    const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

KV_API KV_HANDLE KV_OpenCommPortW(const wchar_t* channel, const wchar_t* port) {
    try {
        auto c = std::make_unique<CQZ_CLI>();
        // The library speaks to COM and LAN devices only, and leaves the
        // command connection's socket options as they are.
        const std::wstring word = Text(channel);
        const bool allowed = kv::EqualsNoCase(word, L"LAN") || kv::EqualsNoCase(word, L"COM");
        const int result = allowed ? c->OpenCommPort(word.c_str(), port, false)
                                   : c->SetError(kv::kErrInvalidChannel);
        if (result != 0) {
            SetLastError(c->lastError);
            return nullptr;
        }
        c->SetWireTrace(kv::api::TraceFromEnvironment());
        Register(c.get());
        return c.release();
    } catch (...) {
        SetLastError(L"Error. Out of memory.");
        return nullptr;
    }
}

KV_API KV_HANDLE KV_OpenCommPortA(const char* channel, const char* port) {
    const WideArg c(channel), p(port);
    return KV_OpenCommPortW(c.get(), p.get());
}

KV_API int32_t KV_CloseCommPortW(KV_HANDLE handle) {
    CQZ_CLI* c = nullptr;
    {
        std::lock_guard<std::mutex> guard(gHandlesLock);
        HandleUse* use = OpenEntry(handle);
        if (use != nullptr && use->runningCalls > 0) {
            // Closed from inside a call on this handle: the call goes on
            // and the connection is closed when it returns. An open
            // connection closes without fault, so the result is known.
            use->closeWaiting = true;
            return 0;
        }
        if (use != nullptr) {
            gHandles.erase(handle);
            c = static_cast<CQZ_CLI*>(handle);
        }
    }
    if (c == nullptr) {
        SetLastError(L"Invalid Handle");
        return kInvalidHandle;
    }
    const int result = c->CloseCommPort();
    if (result != 0) SetLastError(c->lastError);
    c->handleTag = 0;
    delete c;
    return result;
}

// KV_CloseCommPortA is this same function under a second name, made by the
// linker: the exports file on Windows, a symbol definition elsewhere (see
// CMakeLists.txt).

KV_API int32_t KV_SendFrameW(KV_HANDLE handle, const wchar_t* line) {
    return OnHandle(handle, [&](CQZ_CLI& c) { return kv::api::LibSendFrame(c, Text(line)); });
}

KV_API int32_t KV_SendFrameA(KV_HANDLE handle, const char* line) {
    const WideArg l(line);
    return KV_SendFrameW(handle, l.get());
}

KV_API int32_t KV_GetFrameA(KV_HANDLE handle, char* buffer, int32_t capacity, uint32_t timeoutMs) {
    return OnHandle(handle, [&](CQZ_CLI& c) {
        return kv::api::LibGetFrame(c, reinterpret_cast<uint8_t*>(buffer), capacity, timeoutMs);
    });
}

KV_API int32_t KV_GetFrameW(KV_HANDLE handle, wchar_t* buffer, int32_t capacity,
                            uint32_t timeoutMs) {
    return WithScratch(buffer, capacity, [&](char* scratch) {
        return KV_GetFrameA(handle, scratch, capacity, timeoutMs);
    });
}

KV_API int32_t KV_ExeCommand_CBA(KV_HANDLE handle, const char* command, char* reply,
                                 int32_t capacity, uint32_t timeoutMs, int32_t* prompt,
                                 KV_CommandCallback callback) {
    const WideArg cmd(command);
    return OnHandle(handle, [&](CQZ_CLI& c) {
        return kv::api::LibExeCommand(c, Text(cmd.get()), reinterpret_cast<uint8_t*>(reply),
                                      capacity, timeoutMs, prompt, callback);
    });
}

KV_API int32_t KV_ExeCommand_CBW(KV_HANDLE handle, const wchar_t* command, wchar_t* reply,
                                 int32_t capacity, uint32_t timeoutMs, int32_t* prompt,
                                 KV_CommandCallback callback) {
    return WithScratch(reply, capacity, [&](char* scratch) {
        return OnHandle(handle, [&](CQZ_CLI& c) {
            return kv::api::LibExeCommand(c, Text(command), reinterpret_cast<uint8_t*>(scratch),
                                          capacity, timeoutMs, prompt, callback);
        });
    });
}

KV_API int32_t KV_ExeCommandA(KV_HANDLE handle, const char* command, char* reply, int32_t capacity,
                              uint32_t timeoutMs, int32_t* prompt) {
    return KV_ExeCommand_CBA(handle, command, reply, capacity, timeoutMs, prompt, nullptr);
}

KV_API int32_t KV_ExeCommandW(KV_HANDLE handle, const wchar_t* command, wchar_t* reply,
                              int32_t capacity, uint32_t timeoutMs, int32_t* prompt) {
    return KV_ExeCommand_CBW(handle, command, reply, capacity, timeoutMs, prompt, nullptr);
}

KV_API int32_t KV_SendFileW(KV_HANDLE handle, const wchar_t* protocol, const wchar_t* source,
                            const wchar_t* destination, int32_t force,
                            KV_ProgressCallback progress) {
    return OnHandle(handle, [&](CQZ_CLI& c) {
        return kv::api::LibSendFile(c, protocol, source, destination, (force & 0xFF) != 0,
                                    progress);
    });
}

KV_API int32_t KV_SendFileA(KV_HANDLE handle, const char* protocol, const char* source,
                            const char* destination, int32_t force, KV_ProgressCallback progress) {
    const WideArg p(protocol), s(source), d(destination);
    return KV_SendFileW(handle, p.get(), s.get(), d.get(), force, progress);
}

KV_API int32_t KV_ReceiveFileW(KV_HANDLE handle, const wchar_t* protocol, const wchar_t* source,
                               const wchar_t* destination, int32_t force,
                               KV_ProgressCallback progress) {
    return OnHandle(handle, [&](CQZ_CLI& c) {
        return kv::api::LibReceiveFile(c, protocol, source, destination, (force & 0xFF) != 0,
                                       progress);
    });
}

KV_API int32_t KV_ReceiveFileA(KV_HANDLE handle, const char* protocol, const char* source,
                               const char* destination, int32_t force,
                               KV_ProgressCallback progress) {
    const WideArg p(protocol), s(source), d(destination);
    return KV_ReceiveFileW(handle, p.get(), s.get(), d.get(), force, progress);
}

KV_API int32_t KV_SendBufferW(KV_HANDLE handle, const wchar_t* protocol, const uint8_t* data,
                              uint32_t length, const wchar_t* destination,
                              KV_ProgressCallback progress) {
    return OnHandle(handle, [&](CQZ_CLI& c) {
        return kv::api::LibSendBuffer(c, protocol, data, length, destination, progress);
    });
}

KV_API int32_t KV_SendBufferA(KV_HANDLE handle, const char* protocol, const uint8_t* data,
                              uint32_t length, const char* destination,
                              KV_ProgressCallback progress) {
    const WideArg p(protocol), d(destination);
    return KV_SendBufferW(handle, p.get(), data, length, d.get(), progress);
}

}  // extern "C"
