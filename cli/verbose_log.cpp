/*
 * Writes verbose diagnostics to standard error: step lines prefixed "kv_cmds: ", a wire trace
 * installed on the connection, and the system's reason for a failed open. VerboseLog methods do
 * nothing when it is off. The trace object logs device commands through a new VerboseLog that is
 * always on, because the trace is installed only when verbose is on.
 */
#include "verbose_log.h"

#include <cstdio>

#include "device_commands.h"
#include "field_scanner.h"
#include "os.h"
#include "serial_com.h"
#include "system_error_text.h"
#include "text_compare.h"

namespace kv::cli {
namespace {

// What a transfer's device command is for, by its first words.
std::wstring StepName(const std::wstring& command) {
    const struct {
        const wchar_t* prefix;
        const wchar_t* name;
    } kSteps[] = {{kIdentityCommand, L"identity"},  {kDigestQueryStart, L"digest query"},
                  {kSendCommandStart, L"transfer"}, {kReceiveCommandStart, L"transfer"},
                  {kPingCommand, L"ping"},          {kLliopCommand, L"lliop setting"}};
    // The first matching prefix wins, so table order matters; an unmatched command is logged as
    // "command".
    for (const auto& step : kSteps) {
        // rfind at position 0 tests for a prefix without searching the rest of the string.
        if (command.rfind(step.prefix, 0) == 0) return step.name;
    }
    return L"command";
}

class StandardErrorTrace : public WireTrace {
  public:
    void Record(const char* channel, WireDirection direction, const uint8_t* data,
                size_t count) override {
        const std::string line = "kv_cmds: wire " + FormatWireLine(channel, direction, data, count);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    void Command(const std::wstring& command) override {
        VerboseLog(true).Step(StepName(command) + L": " + command);
    }
};

}  // namespace

void VerboseLog::Step(const std::wstring& text) const {
    if (!on_) return;
    const std::string line = "kv_cmds: " + ToNarrow(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void VerboseLog::TraceWire(CQZ_CLI& connection) const {
    if (on_) connection.SetWireTrace(std::make_unique<StandardErrorTrace>());
}

void VerboseLog::OpenFailure(const CQZ_CLI& connection, const Options& options) const {
    if (!on_) return;
    const bool lan = EqualsNoCase(options.port, L"LAN");
    // The error number comes from the TCP channel for LAN and from the serial channel for COM and
    // USB.
    const int error = lan ? connection.tcp.LastSystemError() : connection.serial.LastSystemError();
    const std::wstring reason = OpenFailureReason(options, error);
    if (!reason.empty()) Step(L"open failed: " + reason);
}

std::wstring OpenFailureReason(const Options& options, int systemError) {
    if (systemError == 0) return L"";
    if (EqualsNoCase(options.port, L"LAN"))
        return options.comPort + L": " + SystemErrorText(systemError);
    size_t pos = 0;
    // Only the text before the first comma names the device, e.g. "COM1" from "COM1,115200", which
    // SerialDevicePath then maps.
    const std::wstring name = ScanField(options.comPort, L",", pos);
    return SerialDevicePath(name) + L": " + SystemErrorText(systemError);
}

}  // namespace kv::cli
