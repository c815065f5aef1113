/*
 * Runs one operation on one device. For a fetch it first creates a folder of the device's own,
 * then opens the connection, runs the command, send or receive, and closes. It records the code,
 * message, times and final state in a DeviceStatus that other threads poll. Transfer progress
 * reaches that status through a thread-local pointer, because the progress callback carries no
 * context.
 */
#include "device_job.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "error_table.h"
#include "os.h"
#include "qz_cli.h"

namespace kv::gang {
namespace {

constexpr int32_t kReplyBufferSize = 10000;

// The progress callback takes no context: each device runs on its own
// thread, which finds its status here.
thread_local DeviceStatus* tCurrent = nullptr;

// Relaxed stores, so a reader may see total and done from different calls for a moment. With no
// current status, for example outside RunDevice, progress is dropped.
void OnProgress(uint32_t total, uint32_t done) {
    if (tCurrent == nullptr) return;
    tCurrent->total.store(total, std::memory_order_relaxed);
    tCurrent->done.store(done, std::memory_order_relaxed);
}

}  // namespace

const wchar_t* OperationName(Operation::Kind kind) {
    switch (kind) {
        case Operation::Kind::Command:
            return L"command";
        case Operation::Kind::SendFile:
            return L"sendfile";
        case Operation::Kind::GetFile:
            return L"getfile";
        case Operation::Kind::None:
            break;
    }
    return L"none";
}

void RunDevice(const DeviceEntry& entry, const Operation& op, uint32_t runStartTick,
               DeviceStatus& status) {
    status.startMs.store(TickCount() - runStartTick);
    status.state.store(DeviceState::Connecting);
    // Set before any transfer call so OnProgress finds this device's status, and cleared
    // afterwards so a later callback on this thread writes nothing.
    tCurrent = &status;
    CQZ_CLI c;
    int code = 0;
    bool ok = false;
    std::wstring folder;
    if (op.kind == Operation::Kind::GetFile) {
        // Each device's files go to a folder of its own. Both "\\" and "/"
        // separate the components of a local path, as in kv_cmds.
        folder = op.dest;
        std::replace(folder.begin(), folder.end(), L'\\', L'/');
        folder += L"/" + entry.FolderName();
        std::error_code error;
        // The error_code form does not throw, and an existing folder is not an error. On failure
        // the code is set, so the port is never opened.
        std::filesystem::create_directories(std::filesystem::path(ToNarrow(folder)), error);
        if (error) code = c.SetError(kErrDestinationPath);
    }
    const std::wstring portString = entry.PortString();
    if (code == 0) code = c.OpenCommPort(entry.type.c_str(), portString.c_str());
    if (code == 0) {
        status.state.store(DeviceState::Working);
        switch (op.kind) {
            case Operation::Kind::Command: {
                // The reply buffer starts zeroed. strnlen then stops at the reply's end, or at the
                // buffer's size if the device filled it completely.
                uint8_t reply[kReplyBufferSize] = {};
                code = c.ExeCommand(op.argument, reply, kReplyBufferSize, op.timeoutMs);
                if (code == 0) {
                    const size_t length =
                        strnlen(reinterpret_cast<const char*>(reply), kReplyBufferSize);
                    status.message =
                        ToWide(std::string_view(reinterpret_cast<const char*>(reply), length));
                    // A refused command still returns code 0. Success is therefore told by the
                    // reply's last character being '>'.
                    ok = length > 0 && reply[length - 1] == '>';
                }
                break;
            }
            case Operation::Kind::SendFile:
                code =
                    c.SendFile(nullptr, op.argument.c_str(), op.dest.c_str(), op.force, OnProgress);
                ok = code == 0;
                break;
            case Operation::Kind::GetFile:
                code = c.ReceiveFile(nullptr, op.argument.c_str(), (folder + L"/").c_str(),
                                     op.force, OnProgress);
                ok = code == 0;
                // c.fileName is the name the receive left on the connection.
                if (ok) status.localPath = folder + L"/" + c.fileName;
                break;
            case Operation::Kind::None:
                ok = true;
                break;
        }
        c.CloseCommPort();
    }
    tCurrent = nullptr;
    status.code = code;
    // On an error, the connection's last error replaces any reply text.
    if (code != 0) status.message = c.lastError;
    status.endMs.store(TickCount() - runStartTick);
    // The state is stored last. A reader that sees a finished state therefore finds code, message
    // and localPath already written.
    status.state.store(ok ? DeviceState::Succeeded : DeviceState::Failed);
}

}  // namespace kv::gang
