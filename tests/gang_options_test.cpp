// kv_gang's command line and device lists: device lines, folder names, and
// every option error reported before a device is touched.
#include "gang_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

namespace kv::gang {
namespace {

// Each case pairs a device line with whether ParseDeviceEntry accepts it and, when it does, the
// type, port, PortString() and FolderName() it must give. For example, "  usb\t/dev/ttyACM0  "
// loses its outer blanks and tab, keeps the type "usb" as written, gets a trailing comma in
// PortString(), and has the folder "USB_dev_ttyACM0": upper case, the leading slash dropped, and
// later slashes turned into underscores.
TEST(GangDeviceEntry, ReadsTypeAndPort) {
    const struct {
        const wchar_t* line;
        bool ok;
        const wchar_t* type;
        const wchar_t* port;
        const wchar_t* portString;
        const wchar_t* folder;
    } kCases[] = {
        {L"LAN 192.168.1.10:2101", true, L"LAN", L"192.168.1.10:2101", L"192.168.1.10:2101",
         L"LAN_192.168.1.10_2101"},
        {L"  usb\t/dev/ttyACM0  ", true, L"usb", L"/dev/ttyACM0", L"/dev/ttyACM0,",
         L"USB_dev_ttyACM0"},
        {L"COM /dev/ttyS4,115200", true, L"COM", L"/dev/ttyS4,115200", L"/dev/ttyS4,115200",
         L"COM_dev_ttyS4"},
        {L"COM COM1,9600", true, L"COM", L"COM1,9600", L"COM1,9600", L"COM_COM1"},
        {L"LAN ../../x:1", true, L"LAN", L"../../x:1", L"../../x:1", L"LAN_.._.._x_1"},
        {L"SPI /dev/x", false, L"", L"", L"", L""},
        {L"LAN", false, L"", L"", L"", L""},
        {L"LAN   ", false, L"", L"", L"", L""},
        {L"", false, L"", L"", L"", L""},
    };
    for (const auto& c : kCases) {
        // SCOPED_TRACE names the failing line, since every case runs in the same loop.
        SCOPED_TRACE(testing::Message() << "line " << testing::PrintToString(std::wstring(c.line)));
        DeviceEntry entry;
        // ASSERT_EQ ends the test on the first wrong accept or reject, so the fields of a line
        // that should have failed are never compared.
        ASSERT_EQ(ParseDeviceEntry(c.line, entry), c.ok);
        // The fields of a rejected line are never read, so only the return value is checked for
        // those rows.
        if (!c.ok) continue;
        EXPECT_EQ(entry.type, c.type);
        EXPECT_EQ(entry.port, c.port);
        EXPECT_EQ(entry.PortString(), c.portString);
        EXPECT_EQ(entry.FolderName(), c.folder);
        // A folder name never leaves the destination folder.
        EXPECT_EQ(entry.FolderName().find(L'/'), std::wstring::npos);
    }
}

// The fixture gives each test its own temporary folder with two device lists. floor.txt holds a
// comment, a blank line, a CRLF ending and leading blanks around three valid devices. bad.txt has
// an unknown type on its second line, which the error test expects to see reported by line number.
class GangCommandLineTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kv-gang-options-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so pattern must be a writable array rather than a
        // string literal.
        dir_ = mkdtemp(pattern);
        test::WriteFile(
            dir_ / "floor.txt",
            "# the floor\n\nLAN 10.0.0.1:2101\r\n  USB /dev/ttyACM0\nCOM COM3,115200\n");
        test::WriteFile(dir_ / "bad.txt", "LAN 10.0.0.1:2101\nTCP 10.0.0.2:2101\n");
    }
    // remove_all deletes the folder and both lists after each test, whatever the test left behind.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::wstring Path(const char* name) const { return (dir_ / name).wstring(); }

    std::filesystem::path dir_;
};

// Devices named by -device come first, then those of -devices in file order. "-DEVICE" shows that
// option names ignore case.
TEST_F(GangCommandLineTest, DevicesFromOptionsAndFile) {
    const GangCommandLine r = ParseGangCommandLine(
        {L"-DEVICE", L"LAN 10.0.0.9:2101", L"-devices", Path("floor.txt"), L"-command", L"#x"});
    ASSERT_EQ(r.outcome, GangCommandLine::Outcome::Run) << r.message;
    ASSERT_EQ(r.devices.size(), 4u);
    EXPECT_EQ(r.devices[0].Label(), L"LAN 10.0.0.9:2101");
    EXPECT_EQ(r.devices[1].Label(), L"LAN 10.0.0.1:2101");
    EXPECT_EQ(r.devices[2].Label(), L"USB /dev/ttyACM0");
    EXPECT_EQ(r.devices[3].Label(), L"COM COM3,115200");
    // With no -jobs, jobs equals the device count: four here.
    EXPECT_EQ(r.jobs, 4u);  // all at once by default
    EXPECT_FALSE(r.json);

    const GangCommandLine limited = ParseGangCommandLine(
        {L"-devices", Path("floor.txt"), L"-jobs", L"2", L"-json", L"true", L"-command", L"#x"});
    ASSERT_EQ(limited.outcome, GangCommandLine::Outcome::Run) << limited.message;
    EXPECT_EQ(limited.jobs, 2u);
    EXPECT_TRUE(limited.json);
    // More jobs than devices run every device at once.
    EXPECT_EQ(ParseGangCommandLine({L"-devices", Path("floor.txt"), L"-jobs", L"64"}).jobs, 3u);
}

// Each argument list must fail with exactly the given message, trailing newline included. An empty
// -device value counts as missing, and a repeated device is caught even when only its case
// differs. -jobs rejects zero, negative and non-numeric values, and -sendfile needs -dest.
TEST_F(GangCommandLineTest, ErrorsAreReportedBeforeAnyDevice) {
    const std::wstring lan = L"LAN 10.0.0.1:2101";
    const struct {
        std::vector<std::wstring> args;
        std::wstring message;
    } kCases[] = {
        {{}, L"Error. The '-device' parameter is missing\n"},
        {{L"-command", L"#x"}, L"Error. The '-device' parameter is missing\n"},
        {{L"-device", L"", L"-command", L"#x"}, L"Error. The '-device' parameter is missing\n"},
        {{L"-device", lan, L"-command"}, L"Error. Missing parameter\n"},
        {{L"-device", lan, L"-port", L"LAN"}, L"Error. The *-port* command is invalid\n"},
        {{L"-device", lan, L"stray"}, L"Error. The *stray* command is invalid\n"},
        {{L"-device", L"TCP 1.2.3.4:1"}, L"Error. The *TCP 1.2.3.4:1* device is invalid\n"},
        {{L"-device", lan, L"-device", L"lan 10.0.0.1:2101"},
         L"Error. The *lan 10.0.0.1:2101* device is listed twice\n"},
        {{L"-device", lan, L"-jobs", L"0"}, L"Error. Invalid Jobs parameter\n"},
        {{L"-device", lan, L"-jobs", L"two"}, L"Error. Invalid Jobs parameter\n"},
        {{L"-device", lan, L"-jobs", L"-1"}, L"Error. Invalid Jobs parameter\n"},
        {{L"-device", lan, L"-json", L"yes"}, L"Error. Invalid Json parameter\n"},
        {{L"-device", lan, L"-sendfile", L"a.bin"}, L"Error. The '-dest' parameter is missing\n"},
        {{L"-device", lan, L"-getfile", L"\\a.bin", L"-dest", L".", L"-force", L"yes"},
         L"Error. Invalid Force parameter\n"},
        {{L"-devices", Path("missing.txt")},
         L"Error. The device list *" + Path("missing.txt") + L"* cannot be read\n"},
        {{L"-devices", Path("bad.txt")},
         L"Error. Line 2 of *" + Path("bad.txt") +
             L"*: the *TCP 10.0.0.2:2101* device is invalid\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.message));
        // Only the outcome and message are compared; the devices of a failed parse are not
        // inspected.
        const GangCommandLine r = ParseGangCommandLine(c.args);
        EXPECT_EQ(r.outcome, GangCommandLine::Outcome::Error);
        EXPECT_EQ(r.message, c.message);
    }
    // "-help" wins wherever it stands, unless an error came before it.
    EXPECT_EQ(ParseGangCommandLine({L"-device", L"TCP x", L"-HELP"}).outcome,
              GangCommandLine::Outcome::Help);
    // "stray" fails before "-help" is reached, so this run ends in Error rather than Help.
    EXPECT_EQ(ParseGangCommandLine({L"stray", L"-help"}).outcome, GangCommandLine::Outcome::Error);
    // A command needs no "-dest"; the first operation wins, as in kv_cmds.
    EXPECT_EQ(
        ParseGangCommandLine({L"-device", lan, L"-command", L"#x", L"-sendfile", L"a"}).outcome,
        GangCommandLine::Outcome::Run);
}

}  // namespace
}  // namespace kv::gang
