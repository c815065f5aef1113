/*
 * Carries out the three kinds of run over a CQZ_CLI connection: each opens the port through Open,
 * does one exchange or transfer, closes the port, and prints either the reply or an error line.
 * Send and fetch share RunTransfer. It checks -dest and -force before touching the port and hooks
 * an optional progress line in through a file-level pointer that the plain callback reads. For a
 * send with -verify it asks the device for its digest before closing.
 */
#include "runs.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "console.h"
#include "os.h"
#include "progress_line.h"
#include "qz_cli.h"
#include "verbose_log.h"
#include "verify_send.h"

namespace kv::cli {
namespace {

// Size of the command reply buffer; the reply is read only up to its first zero byte or this size.
constexpr int32_t kReplyBufferSize = 10000;

void PrintError(const CQZ_CLI& connection) {
    Print(connection.lastError + L"\n");
}

// The transfer's progress reports reach the line through the connection's
// plain callback; one transfer runs at a time.
ProgressLine* gProgressLine = nullptr;

void ReportProgress(uint32_t total, uint32_t done) {
    // TickCount supplies the millisecond time the progress line uses for its rate and its redraw
    // interval.
    if (gProgressLine != nullptr) gProgressLine->Update(total, done, TickCount());
}

// Opens the connection, with the steps and the system's reason for a
// failure shown when verbose.
bool Open(CQZ_CLI& connection, const Options& options, const std::wstring& portString,
          const VerboseLog& log) {
    log.Step(L"open " + options.port + L" " + portString);
    // The wire trace is attached before the open is attempted.
    log.TraceWire(connection);
    if (connection.OpenCommPort(options.port.c_str(), portString.c_str()) != 0) {
        log.OpenFailure(connection, options);
        PrintError(connection);
        return false;
    }
    log.Step(L"opened");
    return true;
}

// Shared by the send and receive runs: option checks before any port is
// touched, then open, transfer, close.
template <typename Transfer>
bool RunTransfer(const Options& options, const std::wstring& portString, const std::wstring& path,
                 const ExtraOptions& extras, const wchar_t* what, Transfer transfer) {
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
    const VerboseLog log(extras.verbose);
    CQZ_CLI connection;
    if (!Open(connection, options, portString, log)) return false;
    std::optional<ProgressLine> line;
    if (extras.progress) line.emplace(stderr, StandardErrorIsTerminal());
    // Set only for this transfer and cleared right after it, so a callback that arrives without a
    // line does nothing.
    gProgressLine = line ? &*line : nullptr;
    log.Step(std::wstring(what) + L" " + path + L" -> " + options.dest);
    const int result = transfer(connection, path.c_str(), options.dest.c_str(), force,
                                extras.progress ? ReportProgress : nullptr);
    // A nonzero transfer result means failure; the last progress line shows every byte only on
    // success.
    if (line) line->Finish(TickCount(), result == 0);
    gProgressLine = nullptr;
    bool ok = result == 0;
    std::wstring message;
    if (ok) {
        log.Step(std::wstring(what) + L" done");
        // Verification follows only a successful send and runs before CloseCommPort because it
        // exchanges with the device; a mismatch or query failure fails the run with its own
        // message.
        if (extras.verify && what == std::wstring(L"send"))
            ok = VerifySentFile(connection, path, options.dest, log, message);
    } else {
        log.Step(std::wstring(what) + L" failed");
    }
    connection.CloseCommPort();
    // A failed transfer shows the connection's last error as it stands
    // after the close.
    if (result != 0) message = connection.lastError + L"\n";
    if (!ok) Print(message);
    return ok;
}

}  // namespace

bool RunCommand(const Options& options, const std::wstring& portString,
                const ExtraOptions& extras) {
    const VerboseLog log(extras.verbose);
    CQZ_CLI connection;
    if (!Open(connection, options, portString, log)) return false;
    const uint32_t timeoutMs = ParseTimeout(options.timeout);
    uint8_t reply[kReplyBufferSize] = {};
    log.Step(L"command " + options.command);
    if (connection.ExeCommand(options.command, reply, kReplyBufferSize, timeoutMs) != 0) {
        connection.CloseCommPort();
        PrintError(connection);
        return false;
    }
    // The reply is taken as a zero-terminated byte string within the buffer, then widened for
    // printing.
    const size_t length = strnlen(reinterpret_cast<const char*>(reply), kReplyBufferSize);
    const std::wstring text =
        ToWide(std::string_view(reinterpret_cast<const char*>(reply), length));
    Print(text + L"\n");
    connection.CloseCommPort();
    // Success requires the reply to end with '>': a reply "ok>" succeeds, while an empty or
    // "error" reply is printed but the exit status is 2.
    return length > 0 && reply[length - 1] == '>';
}

bool RunSendFile(const Options& options, const std::wstring& portString,
                 const ExtraOptions& extras) {
    return RunTransfer(
        options, portString, options.sendFile, extras, L"send",
        [](CQZ_CLI& c, const wchar_t* path, const wchar_t* dest, bool force,
           ProgressCallback progress) { return c.SendFile(nullptr, path, dest, force, progress); });
}

bool RunGetFile(const Options& options, const std::wstring& portString,
                const ExtraOptions& extras) {
    return RunTransfer(options, portString, options.getFile, extras, L"fetch",
                       [](CQZ_CLI& c, const wchar_t* path, const wchar_t* dest, bool force,
                          ProgressCallback progress) {
                           return c.ReceiveFile(nullptr, path, dest, force, progress);
                       });
}

}  // namespace kv::cli
