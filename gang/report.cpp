/*
 * Renders the shared per-device status (atomic state, byte counts, millisecond stamps, message) in
 * three ways: a padded live line, a summary table over all devices, or one JSON object. Each
 * function loads the atomic fields itself when it is called, so one call may see values from
 * slightly different moments. StateWord and Padded build the fixed-width text columns, and
 * JsonString turns wide text into escaped UTF-8. SummaryTable reads statuses by device position,
 * so both vectors must be in the same order and statuses must be at least as long as devices.
 */
#include "report.h"

#include <cstdio>

#include "os.h"

namespace kv::gang {
namespace {

// Only Working depends on the operation: SendFile gives "sending", GetFile gives "receiving" and
// any other kind gives "running". A value outside the listed states falls through to the empty
// string.
const wchar_t* StateWord(DeviceState state, Operation::Kind kind) {
    switch (state) {
        case DeviceState::Waiting:
            return L"waiting";
        case DeviceState::Connecting:
            return L"connecting";
        case DeviceState::Working:
            return kind == Operation::Kind::SendFile  ? L"sending"
                   : kind == Operation::Kind::GetFile ? L"receiving"
                                                      : L"running";
        case DeviceState::Succeeded:
            return L"ok";
        case DeviceState::Failed:
            return L"failed";
        case DeviceState::NotStarted:
            return L"not started";
    }
    return L"";
}

// Pads but never truncates, so a label longer than width comes back whole and pushes the later
// columns to the right.
std::wstring Padded(std::wstring text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), L' ');
    return text;
}

// snprintf truncates anything past the 64-byte buffer, and the format must take exactly one
// double.
std::wstring Format(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return ToWide(buffer);
}

// SummaryTable shows these three states as they are; Waiting, Connecting and Working are shown as
// "not started".
bool Finished(DeviceState state) {
    return state == DeviceState::Succeeded || state == DeviceState::Failed ||
           state == DeviceState::NotStarted;
}

}  // namespace

std::wstring LiveLine(const DeviceEntry& entry, const Operation& op, const DeviceStatus& status,
                      uint32_t nowMs, size_t labelWidth) {
    const DeviceState state = status.state.load();
    std::wstring line =
        Padded(entry.Label(), labelWidth) + L"  " + Padded(StateWord(state, op.kind), 12);
    const uint32_t total = status.total.load(std::memory_order_relaxed);
    const uint32_t done = status.done.load(std::memory_order_relaxed);
    const bool transfer =
        op.kind == Operation::Kind::SendFile || op.kind == Operation::Kind::GetFile;
    // A percentage appears only during a running transfer with a nonzero total, which also keeps
    // the division away from zero; 450000 of 1000000 bytes gives " 45%".
    if (transfer && state == DeviceState::Working && total > 0) {
        line += Format("%3.0f%%", 100.0 * done / total);
        const uint32_t elapsedMs = nowMs - status.startMs.load();
        // Bytes / 1e3 / ms equals MB/s: 1200000 bytes in 1000 ms gives 1.20. It is skipped at zero
        // elapsed ms.
        if (elapsedMs > 0) line += Format("  %7.2f MB/s", done / 1e3 / elapsedMs);
    } else if (state == DeviceState::Succeeded || state == DeviceState::Failed) {
        // A finished run shows its end minus start in seconds (2500 ms gives "2.5 s"); the message
        // follows only on failure or for a command's output.
        line += Format("%.1f s", (status.endMs.load() - status.startMs.load()) / 1000.0);
        if (state == DeviceState::Failed || op.kind == Operation::Kind::Command)
            line += L"  " + status.message;
    }
    return line;
}

std::wstring SummaryTable(const std::vector<DeviceEntry>& devices,
                          const std::vector<DeviceStatus>& statuses) {
    // The label column is at least as wide as "DEVICE" (6) and otherwise as wide as the longest
    // label.
    size_t width = 6;
    for (const DeviceEntry& d : devices) width = std::max(width, d.Label().size());
    std::wstring out =
        Padded(L"DEVICE", width) + L"  " + Padded(L"RESULT", 11) + L"     TIME  MESSAGE\n";
    size_t succeeded = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        const DeviceStatus& s = statuses[i];
        const DeviceState state = s.state.load();
        if (state == DeviceState::Succeeded) ++succeeded;
        std::wstring time = L"-";
        if (state == DeviceState::Succeeded || state == DeviceState::Failed)
            time = Format("%.1f s", (s.endMs.load() - s.startMs.load()) / 1000.0);
        // The time is right-aligned in 7 columns ("2.5 s" gets two leading spaces, longer text is
        // not cut). Kind::None keeps the Working word out, since unfinished states are passed as
        // NotStarted anyway.
        out += Padded(devices[i].Label(), width) + L"  " +
               Padded(StateWord(Finished(state) ? state : DeviceState::NotStarted,
                                Operation::Kind::None),
                      11) +
               L"  " + std::wstring(time.size() < 7 ? 7 - time.size() : 0, L' ') + time + L"  " +
               s.message + L"\n";
    }
    out += std::to_wstring(succeeded) + L" of " + std::to_wstring(devices.size()) +
           L" devices succeeded\n";
    return out;
}

std::string JsonString(std::wstring_view text) {
    std::wstring cleaned;
    cleaned.reserve(text.size());
    // Code units DC80–DCFF, where bytes that were not valid UTF-8 are held, become U+FFFD before
    // conversion.
    for (wchar_t c : text) cleaned += (c >= 0xDC80 && c <= 0xDCFF) ? L'\xFFFD' : c;
    const std::string bytes = ToNarrow(cleaned);
    std::string out = "\"";
    // Escaping works on the UTF-8 bytes: bytes of 0x80 and above pass through as parts of
    // multibyte sequences, and only the quote, backslash and controls below 0x20 are escaped.
    for (unsigned char c : bytes) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Fields keep a fixed order. "bytes" is left out for commands, "path" appears only when localPath
// is set, and the stamps appear only once a device has started. The caller adds any line feed.
std::string JsonLine(const DeviceEntry& entry, const Operation& op, const DeviceStatus& status) {
    const DeviceState state = status.state.load();
    const bool ok = state == DeviceState::Succeeded;
    std::string line =
        "{\"device\":" + JsonString(entry.Label()) + ",\"type\":" + JsonString(entry.type) +
        ",\"port\":" + JsonString(entry.port) +
        ",\"operation\":" + JsonString(OperationName(op.kind)) +
        ",\"ok\":" + (ok ? "true" : "false") +
        ",\"started\":" + (state == DeviceState::NotStarted ? "false" : "true") +
        ",\"code\":" + std::to_string(status.code) + ",\"message\":" + JsonString(status.message);
    if (op.kind != Operation::Kind::Command)
        line += ",\"bytes\":" + std::to_string(status.total.load());
    if (!status.localPath.empty()) line += ",\"path\":" + JsonString(status.localPath);
    if (state != DeviceState::NotStarted) {
        line += ",\"start_ms\":" + std::to_string(status.startMs.load()) +
                ",\"end_ms\":" + std::to_string(status.endMs.load());
    }
    return line + "}";
}

}  // namespace kv::gang
