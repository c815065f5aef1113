#include "runs.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "console.h"
#include "os.h"
#include "qz_cli.h"

namespace kv::cli {
namespace {

constexpr int32_t kReplyBufferSize = 10000;

void PrintError(const CQZ_CLI& connection) {
    Print(connection.lastError + L"\n");
}

// Shared by the send and receive runs: option checks before any port is
// touched, then open, transfer, close.
template <typename Transfer>
bool RunTransfer(const Options& options, const std::wstring& portString, const std::wstring& path,
                 Transfer transfer) {
    if (options.dest.empty()) {
        Print(L"Error. The '-dest' parameter is missing\n");
        return false;
    }
    bool forceValid = true;
    const bool force = ParseForce(options.force, forceValid);
    if (!forceValid) {
        Print(L"Error. Invalid Force parameter\n");
        return false;
    }
    CQZ_CLI connection;
    if (connection.OpenCommPort(options.port.c_str(), portString.c_str()) != 0) {
        PrintError(connection);
        return false;
    }
    const int result = transfer(connection, path.c_str(), options.dest.c_str(), force);
    connection.CloseCommPort();
    if (result != 0) {
        PrintError(connection);
        return false;
    }
    return true;
}

}  // namespace

bool RunCommand(const Options& options, const std::wstring& portString) {
    CQZ_CLI connection;
    if (connection.OpenCommPort(options.port.c_str(), portString.c_str()) != 0) {
        PrintError(connection);
        return false;
    }
    const uint32_t timeoutMs = ParseTimeout(options.timeout);
    uint8_t reply[kReplyBufferSize] = {};
    if (connection.ExeCommand(options.command, reply, kReplyBufferSize, timeoutMs) != 0) {
        connection.CloseCommPort();
        PrintError(connection);
        return false;
    }
    const size_t length = strnlen(reinterpret_cast<const char*>(reply), kReplyBufferSize);
    const std::wstring text =
        ToWide(std::string_view(reinterpret_cast<const char*>(reply), length));
    Print(text + L"\n");
    connection.CloseCommPort();
    return length > 0 && reply[length - 1] == '>';
}

bool RunSendFile(const Options& options, const std::wstring& portString) {
    return RunTransfer(options, portString, options.sendFile,
                       [](CQZ_CLI& c, const wchar_t* path, const wchar_t* dest, bool force) {
                           return c.SendFile(nullptr, path, dest, force, nullptr);
                       });
}

bool RunGetFile(const Options& options, const std::wstring& portString) {
    return RunTransfer(options, portString, options.getFile,
                       [](CQZ_CLI& c, const wchar_t* path, const wchar_t* dest, bool force) {
                           return c.ReceiveFile(nullptr, path, dest, force, nullptr);
                       });
}

}  // namespace kv::cli
