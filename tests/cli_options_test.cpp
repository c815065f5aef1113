// kv_cmds option parsing, port-option checks and the option value rules.
#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <string>
#include <vector>

#include "error_table.h"
#include "options.h"
#include "qz_cli.h"

namespace kv::cli {
namespace {

using Outcome = ParsedCommandLine::Outcome;

// Only the first problem found is reported. A run builds its port string from the port options:
// COM joins the port and the baud rate with a comma, USB leaves the baud part empty, and LAN uses
// the port alone. A repeated -com_port keeps the later value, and a port word with percent signs
// is echoed verbatim.
TEST(ParseCommandLine, ReportsTheFirstProblemOnly) {
    struct Case {
        std::vector<std::wstring> args;
        Outcome outcome;
        std::wstring messageOrPortString;
    };
    const Case cases[] = {
        {{}, Outcome::Error, L"Error. The '-port' parameter is missing\n"},
        {{L"-HELP", L"-bogus"}, Outcome::Help, L""},
        {{L"-port", L"COM", L"-Help"}, Outcome::Help, L""},
        {{L"-bogus", L"-help"}, Outcome::Error, L"Error. The *-bogus* command is invalid\n"},
        {{L"-port", L"COM", L"stray"}, Outcome::Error, L"Error. The *stray* command is invalid\n"},
        {{L"-port=COM"}, Outcome::Error, L"Error. The *-port=COM* command is invalid\n"},
        {{L"-por", L"COM"}, Outcome::Error, L"Error. The *-por* command is invalid\n"},
        {{L"-port", L"COM", L"-com_port", L"COM1", L"-com_baudrate", L"115200", L"-command"},
         Outcome::Error,
         L"Error. Missing parameter\n"},
        {{L"-port", L"SERIAL", L"-com_port", L"COM1"},
         Outcome::Error,
         L"Error. The *SERIAL* parameter is invalid\n"},
        {{L"-port", L"COM"}, Outcome::Error, L"Error. The '-com_port' parameter is missing\n"},
        {{L"-port", L"COM", L"-com_port", L"COM1"},
         Outcome::Error,
         L"Error. The '-com_baudrate' parameter is missing\n"},
        {{L"-port", L"COM", L"-com_port", L"COM1", L"-com_baudrate", L""},
         Outcome::Error,
         L"Error. The '-com_baudrate' parameter is missing\n"},  // empty counts as absent
        {{L"-port", L"COM", L"-com_port", L"COM1", L"-com_baudrate", L"115200"},
         Outcome::Run,
         L"COM1,115200"},
        {{L"-port", L"LAN", L"-com_port", L"COM1"}, Outcome::Run, L"COM1"},
        {{L"-port", L"lan", L"-com_port", L"192.168.1.10:2101"},
         Outcome::Run,
         L"192.168.1.10:2101"},
        {{L"-port", L"USB", L"-com_port", L"COM1"}, Outcome::Run, L"COM1,"},
        {{L"-PORT", L"usb", L"-COM_PORT", L"COM3", L"-com_port", L"COM4"}, Outcome::Run, L"COM4,"},
        {{L"-port", L"% %s %d"}, Outcome::Error, L"Error. The *% %s %d* parameter is invalid\n"},
    };
    for (const Case& k : cases) {
        const ParsedCommandLine r = ParseCommandLine(k.args);
        // ASSERT stops at a wrong outcome before the message is compared, and the streamed length
        // tells the failing cases apart.
        ASSERT_EQ(r.outcome, k.outcome) << k.messageOrPortString.size();
        if (k.outcome == Outcome::Error) {
            EXPECT_EQ(r.message, k.messageOrPortString);
        } else if (k.outcome == Outcome::Run) {
            EXPECT_EQ(r.portString, k.messageOrPortString);
        }
    }
}

TEST(ParseCommandLine, AnOptionTakesTheNextArgumentWhateverItIs) {
    const ParsedCommandLine r = ParseCommandLine(
        {L"-port", L"lan", L"-com_port", L"1.2.3.4:5", L"-command", L"-help", L"-sendfile", L"x"});
    ASSERT_EQ(r.outcome, Outcome::Run);
    EXPECT_EQ(r.options.command, L"-help");
    EXPECT_EQ(r.options.port, L"lan");  // handed on as typed
    EXPECT_EQ(ChooseOperation(r.options), Operation::Command);
}

TEST(ChooseOperation, CommandThenSendThenReceive) {
    // Each field is set in turn, so the later assignments show that a command outranks a send and
    // a send outranks a receive.
    Options o;
    EXPECT_EQ(ChooseOperation(o), Operation::None);
    o.getFile = L"\\a.bin";
    EXPECT_EQ(ChooseOperation(o), Operation::GetFile);
    o.sendFile = L"a.bin";
    EXPECT_EQ(ChooseOperation(o), Operation::SendFile);
    o.command = L"#status -o ping";
    EXPECT_EQ(ChooseOperation(o), Operation::Command);
}

TEST(ParseTimeout, ReadsAnUnsigned32BitNumber) {
    // Empty text gives 60000, and text with no digits gives 0. Leading blanks and a sign are
    // accepted and trailing text is ignored. Values above the 32-bit range stay at 4294967295, and
    // a leading minus wraps, so "-2" gives 4294967294.
    const std::pair<const wchar_t*, uint32_t> cases[] = {
        {L"", 60000u},
        {L"abc", 0u},
        {L"0", 0u},
        {L"-1", 4294967295u},
        {L" +42", 42u},
        {L"\t 17ms", 17u},
        {L"4294967295", 4294967295u},
        {L"4294967296", 4294967295u},
        {L"99999999999999999999", 4294967295u},
        {L"-2", 4294967294u},
        {L"+", 0u},
        {L"- 5", 0u},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseTimeout(text), value) << text;
}

TEST(ParseForce, TrueOrFalseInAnyCase) {
    const struct {
        const wchar_t* text;
        bool valid;
        bool value;
    } cases[] = {{L"", true, false},      {L"true", true, true},  {L"TRUE", true, true},
                 {L"False", true, false}, {L"yes", false, false}, {L"1", false, false}};
    for (const auto& k : cases) {
        bool valid = false;
        EXPECT_EQ(ParseForce(k.text, valid), k.value) << k.text;
        EXPECT_EQ(valid, k.valid) << k.text;
    }
}

// Under a UTF-8 locale the system's case folding takes "ı" for "I" and
// "ſ" for "S"; the words of the command line fold ASCII letters only.
TEST(ParseCommandLine, WordsFoldAsciiLettersOnlyUnderAUtf8Locale) {
    // The current locale is saved here and restored at the end so that later tests run under the
    // locale they started with.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // The Windows C runtime has no UTF-8 locale to set.
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    // Confirms that this locale really folds ſ to S, so the failures below show that the parser
    // does not use the locale's folding.
    ASSERT_EQ(std::towupper(L'\u017F'), L'S');  // the locale would fold it
    const struct {
        std::vector<std::wstring> args;
        std::wstring message;
    } cases[] = {
        {{L"-t\u0131meout", L"5"}, L"Error. The *-t\u0131meout* command is invalid\n"},
        {{L"-\u017Fendfile", L"a"}, L"Error. The *-\u017Fendfile* command is invalid\n"},
        {{L"-port", L"u\u017Fb", L"-com_port", L"COM1"},
         L"Error. The *u\u017Fb* parameter is invalid\n"},
    };
    for (const auto& k : cases) {
        const ParsedCommandLine r = ParseCommandLine(k.args);
        EXPECT_EQ(r.outcome, Outcome::Error);
        EXPECT_EQ(r.message, k.message);
    }
    bool valid = true;
    // FALſE must be rejected, because ſ is not folded to S here either.
    ParseForce(L"FAL\u017FE", valid);
    EXPECT_FALSE(valid);
    // The connection object reads the port word the same way.
    CQZ_CLI connection;
    // The connection rejects uſb as a port word with kErrInvalidChannel before it tries the device
    // path.
    EXPECT_EQ(connection.OpenCommPort(L"u\u017Fb", L"/dev/kv-no-such-port,"), kErrInvalidChannel);
    std::setlocale(LC_ALL, previous.c_str());
}

}  // namespace
}  // namespace kv::cli
