// The connection object's error reporting and the port-string scanner.
#include <gtest/gtest.h>

#include "error_table.h"
#include "field_scanner.h"
#include "qz_cli.h"

namespace kv {
namespace {

// Unit tests for the error reporting of CQZ_CLI and for ScanField. SetError looks up a code's text
// with ErrorMessage, stores it in lastError and returns the code unchanged; codes 1 to 28 each
// have text starting "Error. ", and unknown codes leave lastError empty. ScanField returns one
// field of a wide string starting at pos and moves pos on, so each case reuses one pos across
// calls, each call with its own delimiter set.
TEST(SetError, StoresTheMessageAndReturnsTheCode) {
    CQZ_CLI c;
    EXPECT_EQ(c.SetError(12), 12);
    EXPECT_EQ(c.lastError, L"Error. An error occurred during the command transmission.");
    EXPECT_EQ(c.SetError(28), 28);
    EXPECT_EQ(c.lastError, L"Error. Timeout while executing the command.");
    // Codes 15 and 25 share their text.
    EXPECT_STREQ(ErrorMessage(15), ErrorMessage(25));
}

// lastError is set to "earlier" first, so an unknown code is shown to clear the old message rather
// than keep it.
TEST(SetError, UnknownCodesLeaveAnEmptyMessage) {
    for (int code : {0, 29, -1, 289}) {
        CQZ_CLI c;
        c.lastError = L"earlier";
        EXPECT_EQ(c.SetError(code), code);
        EXPECT_EQ(c.lastError, L"") << code;
    }
}

TEST(SetError, EveryCodeFromOneToTwentyEightHasAMessage) {
    for (int code = 1; code <= 28; ++code) {
        ASSERT_NE(ErrorMessage(code), nullptr) << code;
        EXPECT_EQ(std::wstring(ErrorMessage(code)).rfind(L"Error. ", 0), 0u) << code;
    }
}

// Closing a port that was never opened returns code 9 with its message and leaves portType at
// PortType::None.
TEST(CloseCommPort, ANewObjectHasNothingToClose) {
    CQZ_CLI c;
    EXPECT_EQ(c.CloseCommPort(), 9);
    EXPECT_EQ(c.lastError, L"Error. The port is not open.");
    EXPECT_EQ(c.portType, PortType::None);
}

// Example "192.168.1:2101": "." scans give "192", "168", then "1:2101", since ':' is no delimiter
// in that call; the ":" scan that follows finds the end and returns empty. Leading delimiters are
// skipped (",115200" gives "115200"), and a space ends a field ("COM1,9600 more").
TEST(ScanField, FollowsThePortStringRules) {
    struct Case {
        const wchar_t* text;
        std::vector<std::pair<const wchar_t*, const wchar_t*>> scans;  // delimiters, field
    };
    const Case cases[] = {
        {L"COM1,115200", {{L",", L"COM1"}, {L" ", L"115200"}, {L" ", L""}}},
        {L",115200", {{L",", L"115200"}, {L" ", L""}}},
        {L"COM1,9600 more", {{L",", L"COM1"}, {L" ", L"9600"}}},
        {L"COM1", {{L",", L"COM1"}, {L" ", L""}}},
        {L",,,", {{L",", L""}}},
        {L"192.168.1.10:2101", {{L".", L"192"}, {L".", L"168"}, {L".", L"1"}, {L":", L"10"}, {L"", L"2101"}}},
        {L"192.168.1:2101", {{L".", L"192"}, {L".", L"168"}, {L".", L"1:2101"}, {L":", L""}}},
        {L"1.2.3.4", {{L".", L"1"}, {L".", L"2"}, {L".", L"3"}, {L":", L"4"}, {L"", L""}}},
        {L"", {{L"", L""}, {L",", L""}}},
    };
    for (const Case& c : cases) {
        size_t pos = 0;
        for (const auto& [delimiters, field] : c.scans) {
            EXPECT_EQ(ScanField(c.text, delimiters, pos), field) << c.text << " / " << delimiters;
        }
    }
}

// Once the last field is taken pos becomes kScanEnd, and every later call returns empty, even with
// no delimiters.
TEST(ScanField, EndMarkStaysEmpty) {
    size_t pos = 0;
    EXPECT_EQ(ScanField(L"a", L",", pos), L"a");
    EXPECT_EQ(ScanField(L"a", L",", pos), L"");
    EXPECT_EQ(pos, kScanEnd);
    EXPECT_EQ(ScanField(L"a", L"", pos), L"");
}

}  // namespace
}  // namespace kv
