/*
 * Parses the kv_cmds arguments into option strings, checks the port options and builds the port
 * string the connection opens. ParseCommandLine matches each word without regard to case against a
 * member-pointer table and takes the next argument as its value. It stops at the first problem.
 * ChooseOperation, ParseTimeout and ParseForce read the stored strings later, so values other than
 * the port ones are checked only when they are used.
 */
#include "options.h"

#include <cwctype>
#include <limits>

#include "text_compare.h"

namespace kv::cli {
namespace {

// Maps an option word, in any letter case, to the Options member that stores its value; null for
// an unknown word.
std::wstring* OptionValue(Options& o, std::wstring_view word) {
    const struct {
        const wchar_t* word;
        std::wstring Options::*value;
    } kWords[] = {{L"-port", &Options::port},
                  {L"-com_port", &Options::comPort},
                  {L"-com_baudrate", &Options::comBaudrate},
                  {L"-command", &Options::command},
                  {L"-sendfile", &Options::sendFile},
                  {L"-getfile", &Options::getFile},
                  {L"-dest", &Options::dest},
                  {L"-timeout", &Options::timeout},
                  {L"-force", &Options::force},
                  {L"-progress", &Options::progress},
                  {L"-verbose", &Options::verbose},
                  {L"-verify", &Options::verify}};
    for (const auto& w : kWords) {
        // Applies the member pointer to this Options object; a repeated option overwrites the
        // earlier value.
        if (EqualsNoCase(word, w.word)) return &(o.*(w.value));
    }
    return nullptr;
}

ParsedCommandLine Fail(std::wstring message) {
    ParsedCommandLine r;
    r.outcome = ParsedCommandLine::Outcome::Error;
    r.message = std::move(message);
    return r;
}

}  // namespace

const wchar_t* const kHelpText =
    L"KV ZELTA Command line utility V.3.01\n"
    L"\n"
    L"-port:\t\tCOM, LAN, USB\n"
    L"-com_port:\tif COM or USB: COM1, COM2..COM99 if LAN: 192.168.1.10:2101\n"
    L"-com_baudrate:\t9600, 19200, 38400, 57600, 115200\n"
    L"-command:\tSend a command string\n"
    L"-sendfile:\tSend file from host to programmer\n"
    L"-getfile:\tReceive file from host to programmer\n"
    L"-dest:\t\tDestination pathname\n"
    L"-timeout:\tTime (in milliseconds) before the command times out (optional, 60000 by "
    L"default)\n"
    L"-force:\t\tForce the file transfer (optional, false by default)\n"
    L"\n"
    L"Examples:\n"
    L"da_redo.exe -port COM -com_port COM1 -com_baudrate 115200 -command \"#status -o ping\"\n"
    L"da_redo.exe -port COM -com_port COM1 -com_baudrate 115200 -sendfile \".\\test.bin\" -dest "
    L"\"\\images\"\n"
    L"da_redo.exe -port COM -com_port COM1 -com_baudrate 115200 -getfile \"\\images\\test.bin\" "
    L"-dest \".\\\\\"\n"
    L"da_redo.exe -port USB -com_port COM1 -command \"#status -o ping\"\n"
    L"da_redo.exe -port USB -com_port COM1 -sendfile \".\\test.bin\" -dest \"\\images\"\n"
    L"da_redo.exe -port USB -com_port COM1 -getfile \"\\images\\test.bin\" -dest \".\\\\\"\n"
    L"da_redo.exe -port LAN -com_port 192.168.1.10:2101 -command \"#status -o ping\"\n"
    L"da_redo.exe -port LAN -com_port 192.168.1.10:2101 -sendfile \".\\test.bin\" -dest "
    L"\"\\images\"\n"
    L"da_redo.exe -port LAN -com_port 192.168.1.10:2101 -getfile \"\\images\\test.bin\" -dest "
    L"\".\\\\\"\n";

ParsedCommandLine ParseCommandLine(const std::vector<std::wstring>& args) {
    ParsedCommandLine r;
    Options& o = r.options;
    for (size_t i = 0; i < args.size(); ++i) {
        // Checked in argument order, so "-port COM -help" shows help despite the missing port
        // options, while "-bogus -help" fails at -bogus first.
        if (EqualsNoCase(args[i], L"-help")) {
            r.outcome = ParsedCommandLine::Outcome::Help;
            return r;
        }
        if (EqualsNoCase(args[i], L"-version")) {
            r.outcome = ParsedCommandLine::Outcome::Version;
            return r;
        }
        if (EqualsNoCase(args[i], L"-list_ports")) {
            r.outcome = ParsedCommandLine::Outcome::ListPorts;
            return r;
        }
        std::wstring* value = OptionValue(o, args[i]);
        if (value == nullptr) return Fail(L"Error. The *" + args[i] + L"* command is invalid\n");
        // A word that takes a value cannot come last; the value is taken as it stands, even when
        // it looks like another option word.
        if (i + 1 >= args.size()) return Fail(L"Error. Missing parameter\n");
        *value = args[++i];
    }

    // The port checks run only after every argument was read, so option order does not matter
    // here.
    if (o.port.empty()) return Fail(L"Error. The '-port' parameter is missing\n");
    const bool com = EqualsNoCase(o.port, L"COM");
    const bool lan = EqualsNoCase(o.port, L"LAN");
    const bool usb = EqualsNoCase(o.port, L"USB");
    if (!com && !lan && !usb) return Fail(L"Error. The *" + o.port + L"* parameter is invalid\n");
    if (o.comPort.empty()) return Fail(L"Error. The '-com_port' parameter is missing\n");
    if (com) {
        if (o.comBaudrate.empty())
            return Fail(L"Error. The '-com_baudrate' parameter is missing\n");
        r.portString = o.comPort + L"," + o.comBaudrate;
    } else if (lan) {
        r.portString = o.comPort;
    } else {
        r.portString = o.comPort + L",";
    }
    return r;
}

Operation ChooseOperation(const Options& options) {
    // Fixed precedence: a command wins over -sendfile, which wins over -getfile; the other options
    // are then ignored.
    if (!options.command.empty()) return Operation::Command;
    if (!options.sendFile.empty()) return Operation::SendFile;
    if (!options.getFile.empty()) return Operation::GetFile;
    return Operation::None;
}

uint32_t ParseTimeout(std::wstring_view text) {
    // Empty means the option was not given; a blank value such as " " reads no digits and yields
    // 0.
    if (text.empty()) return 60000;
    size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    uint64_t value = 0;
    bool overflow = false;
    // Digits stop at the first non-digit, so "150ms" gives 150. The value is clamped to 2^32-1 as
    // soon as it overflows, which keeps the 64-bit accumulator from wrapping. An overflowing value
    // stays at the maximum even with a minus sign.
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10u + static_cast<uint64_t>(text[i] - L'0');
        if (value > std::numeric_limits<uint32_t>::max()) {
            overflow = true;
            value = std::numeric_limits<uint32_t>::max();
        }
    }
    if (overflow) return std::numeric_limits<uint32_t>::max();
    const auto v = static_cast<uint32_t>(value);
    // Negation wraps in unsigned arithmetic: "-1" gives 4294967295 and "-60000" gives 4294907296.
    return negative ? 0u - v : v;
}

bool ParseForce(std::wstring_view text, bool& valid) {
    // Set to true first, so a flag variable that is reused never keeps an earlier refusal.
    valid = true;
    if (text.empty() || EqualsNoCase(text, L"FALSE")) return false;
    if (EqualsNoCase(text, L"TRUE")) return true;
    valid = false;
    return false;
}

}  // namespace kv::cli
