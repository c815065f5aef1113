/*
 * Reads "TYPE PORT" lines into DeviceEntry values and derives two names from an entry: the port
 * string a connection is opened with and a folder name for fetched files. The folder name is what
 * the gang parser compares to find devices listed twice.
 */
#include "device_entry.h"

#include <cwctype>

#include "text_compare.h"

namespace kv::gang {
namespace {

bool IsSpace(wchar_t c) {
    return std::iswspace(static_cast<wint_t>(c)) != 0;
}

// Drops white space from both ends without copying. An all-blank text comes back empty.
std::wstring_view Trim(std::wstring_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::wstring DeviceEntry::PortString() const {
    return EqualsNoCase(type, L"USB") ? port + L"," : port;
}

std::wstring DeviceEntry::FolderName() const {
    std::wstring_view name = port;
    // For COM, the baud rate after the first comma is cut: "/dev/ttyS4,115200" gives "/dev/ttyS4".
    // With no comma, find returns npos and substr keeps the whole name.
    if (EqualsNoCase(type, L"COM")) name = name.substr(0, name.find(L','));
    while (!name.empty() && name.front() == L'/') name.remove_prefix(1);
    std::wstring folder = type;
    for (wchar_t& c : folder) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    folder += L'_';
    for (wchar_t c : name) {
        const bool keep = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                          (c >= L'0' && c <= L'9') || c == L'.' || c == L'-';
        folder += keep ? c : L'_';
    }
    return folder;
}

bool ParseDeviceEntry(std::wstring_view line, DeviceEntry& entry) {
    line = Trim(line);
    size_t end = 0;
    while (end < line.size() && !IsSpace(line[end])) ++end;
    const std::wstring_view type = line.substr(0, end);
    const std::wstring_view port = Trim(line.substr(end));
    if (!EqualsNoCase(type, L"COM") && !EqualsNoCase(type, L"LAN") && !EqualsNoCase(type, L"USB"))
        return false;
    if (port.empty()) return false;
    entry.type = std::wstring(type);
    entry.port = std::wstring(port);
    return true;
}

}  // namespace kv::gang
