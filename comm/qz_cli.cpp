// The connection object: error reporting, opening and closing.
#include "qz_cli.h"

#include <cwchar>
#include <cwctype>
#include <string_view>

#include "error_table.h"
#include "field_scanner.h"
#include "text_compare.h"

namespace kv {
namespace {

// Baud-rate words accepted for a COM port; 0 for any other word.
uint32_t BaudRateFor(std::wstring_view word) {
    static constexpr struct {
        const wchar_t* word;
        uint32_t rate;
    } kRates[] = {{L"230400", 230400}, {L"115200", 115200}, {L"57600", 57600}, {L"38400", 38400},
                  {L"19200", 19200},   {L"9600", 9600},     {L"4800", 4800}};
    for (const auto& r : kRates) {
        if (EqualsNoCase(word, r.word)) return r.rate;
    }
    return 0;
}

// A plain text-to-integer reading: leading white space, an optional sign,
// decimal digits up to the first other character; nothing readable is 0.
// Only the low 32 bits are kept.
uint32_t ReadDecimal(std::wstring_view text) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i] - L'0');
    }
    return negative ? 0u - value : value;
}

}  // namespace

int CQZ_CLI::SetError(int code) {
    const wchar_t* message = ErrorMessage(code);
    lastError = message != nullptr ? message : L"";
    return code;
}

int CQZ_CLI::OpenCommPort(const wchar_t* portTypeWord, const wchar_t* portString, bool tuneTcp) {
    const std::wstring_view word = portTypeWord != nullptr ? portTypeWord : L"";
    const std::wstring port = portString != nullptr ? portString : L"";
    if (EqualsNoCase(word, L"LAN")) return OpenLan(port, tuneTcp);
    if (EqualsNoCase(word, L"COM")) return OpenSerial(port, true);
    if (EqualsNoCase(word, L"USB")) return OpenSerial(port, false);
    return SetError(kErrInvalidChannel);
}

int CQZ_CLI::OpenSerial(const std::wstring& portString, bool configure) {
    size_t pos = 0;
    const std::wstring portName = ScanField(portString, L",", pos);
    if (portName.empty()) return SetError(kErrInvalidPort);
    uint32_t baudRate = 0;
    if (configure) {
        // The baud rate is checked before the port is touched.
        baudRate = BaudRateFor(ScanField(portString, L" ", pos));
        if (baudRate == 0) return SetError(kErrInvalidBaudrate);
    }
    if (serial.Open(portName) != 0) return SetError(kErrCannotOpenPort);
    if (configure && !serial.ConfigureLine(baudRate)) return SetError(kErrCannotOpenPort);
    portType = configure ? PortType::Com : PortType::Usb;
    return 0;
}

int CQZ_CLI::OpenLan(const std::wstring& portString, bool tuneTcp) {
    size_t pos = 0;
    for (const wchar_t* delimiters : {L".", L".", L".", L":"}) {
        if (ScanField(portString, delimiters, pos).empty()) return SetError(kErrInvalidAddress);
    }
    const auto port = static_cast<uint16_t>(ReadDecimal(ScanField(portString, L"", pos)));
    size_t hostPos = 0;
    const std::wstring host = ScanField(portString, L":", hostPos);
    if (!tcp.Open(host, port, tuneTcp)) return SetError(kErrUnreachable);
    if (!udp.Open(host, port)) {
        // No half-open connection is left behind: the object stays usable
        // for another open.
        tcp.Close();
        return SetError(kErrUnreachable);
    }
    portType = PortType::Lan;
    return 0;
}

int CQZ_CLI::CloseCommPort() {
    switch (portType) {
        case PortType::Com:
        case PortType::Usb:
            serial.Close();
            break;
        case PortType::Lan:
            tcp.Close();
            udp.Close();
            break;
        case PortType::None:
            return SetError(kErrNotOpen);
    }
    portType = PortType::None;
    return 0;
}

}  // namespace kv
