// The options added to kv_cmds for users on Linux, below the program: the
// option words, the progress line, the reasons for a failed open, the list
// of serial ports from a sysfs tree, the local digest for -verify.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "extra_options.h"
#include "options.h"
#include "progress_line.h"
#include "serial_ports.h"
#include "test_files.h"
#include "verbose_log.h"
#include "verify_send.h"

namespace kv::cli {
namespace {

namespace fs = std::filesystem;
using Outcome = ParsedCommandLine::Outcome;

// A COM-port prefix that passes the port checks, so the cases below differ only in the options
// appended to it.
const std::vector<std::wstring> kCom = {L"-port",        L"COM",           L"-com_port",
                                        L"/dev/ttyUSB0", L"-com_baudrate", L"115200"};

std::vector<std::wstring> Com(std::vector<std::wstring> more) {
    std::vector<std::wstring> args = kCom;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Option words and their values are accepted in any case. FALSE, or an empty value, leaves a flag
// off, and anything other than exactly TRUE or FALSE is rejected with a message that names the
// option.
TEST(ExtraOptions, WordsValuesAndErrors) {
    const struct {
        std::vector<std::wstring> args;
        bool valid;
        ExtraOptions expected;
        const wchar_t* message;
    } cases[] = {
        {Com({}), true, {}, L""},
        {Com({L"-PROGRESS", L"true", L"-Verbose", L"TRUE", L"-verify", L"True"}),
         true,
         {true, true, true},
         L""},
        {Com({L"-progress", L"FALSE", L"-verify", L"false"}), true, {}, L""},
        {Com({L"-progress", L"yes"}), false, {}, L"Error. Invalid Progress parameter\n"},
        {Com({L"-verbose", L"1"}), false, {}, L"Error. Invalid Verbose parameter\n"},
        {Com({L"-verify", L""}), true, {}, L""},
        {Com({L"-verify", L"TRUEx"}), false, {}, L"Error. Invalid Verify parameter\n"},
    };
    // Every case must first parse as a runnable command line. ParseExtraOptions then reads the
    // three words from the parsed options and fills the message only when it rejects a value.
    for (const auto& c : cases) {
        const ParsedCommandLine parsed = ParseCommandLine(c.args);
        ASSERT_EQ(parsed.outcome, Outcome::Run);
        ExtraOptions extras;
        std::wstring message;
        EXPECT_EQ(ParseExtraOptions(parsed.options, extras, message), c.valid) << c.message;
        EXPECT_EQ(message, c.message);
        // For a rejected case only the return value and the message matter, so the flags are not
        // checked.
        if (!c.valid) continue;
        EXPECT_EQ(extras.progress, c.expected.progress);
        EXPECT_EQ(extras.verbose, c.expected.verbose);
        EXPECT_EQ(extras.verify, c.expected.verify);
    }
}

// -version and -list_ports take no value and act at once, as -help does;
// a new word still needs its value.
TEST(ExtraOptions, WordsWithoutValue) {
    // -version, -list_ports and -help act as soon as they are reached, even if bad words follow.
    // The first of them wins, an unknown word before them still fails, and -progress as the last
    // word still needs its value.
    const struct {
        std::vector<std::wstring> args;
        Outcome outcome;
        const wchar_t* message;
    } cases[] = {
        {{L"-version"}, Outcome::Version, L""},
        {{L"-VERSION", L"-bogus"}, Outcome::Version, L""},
        {{L"-port", L"COM", L"-List_Ports"}, Outcome::ListPorts, L""},
        {{L"-help", L"-version"}, Outcome::Help, L""},
        {{L"-bogus", L"-version"}, Outcome::Error, L"Error. The *-bogus* command is invalid\n"},
        {{L"-port", L"COM", L"-progress"}, Outcome::Error, L"Error. Missing parameter\n"},
    };
    for (const auto& c : cases) {
        const ParsedCommandLine parsed = ParseCommandLine(c.args);
        EXPECT_EQ(parsed.outcome, c.outcome) << c.args.front();
        EXPECT_EQ(parsed.message, c.message);
    }
}

// Worked numbers: 8400000 bytes in 730 s is about 11507 B/s, shown as 11.2 KiB/s. The remaining
// 11600000 bytes at that rate take about 1008 s, shown as 16:48. At 1000 B/s the 19999000
// remaining bytes take 19999 s, which adds an hour field: 5:33:19. The last case shows that a full
// 32-bit count formats without wrapping: 4.0 GiB/s and 100%.
TEST(ProgressLine, Format) {
    const struct {
        uint32_t total, done, elapsedMs;
        bool finished;
        const char* text;
    } cases[] = {
        {20000000, 0, 0, false, "  0% 0/20000000 bytes -- B/s --:-- left"},
        {20000000, 8400000, 730000, false, " 42% 8400000/20000000 bytes 11.2 KiB/s 16:48 left"},
        {20000000, 1000, 1000, false, "  0% 1000/20000000 bytes 1000 B/s 5:33:19 left"},
        {3000000, 3000000, 2000, true, "100% 3000000/3000000 bytes 1.4 MiB/s in 00:02"},
        {0, 0, 5, true, "100% 0/0 bytes -- B/s in 00:00"},
        {4294967295u, 4294967295u, 1000, false,
         "100% 4294967295/4294967295 bytes 4.0 GiB/s 00:00 left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatProgress(c.total, c.done, c.elapsedMs, c.finished), c.text);
    }
}

// What a line writes for a series of reports at given times.
std::string Drive(bool terminal, const std::vector<std::pair<uint32_t, uint32_t>>& reports,
                  uint32_t endMs, bool succeeded) {
    // open_memstream gathers everything the line writes. The ProgressLine is destroyed in its own
    // scope first, and buffer and size are read only after fclose has flushed the stream.
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
        ProgressLine line(out, terminal);
        // Every report is against a 10000-byte total, and the first member of each pair is the
        // report's time.
        for (const auto& [atMs, done] : reports) line.Update(10000, done, atMs);
        line.Finish(endMs, succeeded);
    }
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(ProgressLine, PlainLinesAtMostOnceASecondAndALastLine) {
    // Reports every 300 ms from t=5000 to t=7100 (a counter value that need
    // not start at 0): the first shows at once, the next a second later
    // (t=6200), then the last line.
    std::vector<std::pair<uint32_t, uint32_t>> reports;
    for (uint32_t i = 0; i < 8; ++i) reports.push_back({5000 + 300 * i, 1000 * (i + 1)});
    // Rates are counted from the first report. At t=6200 the 5000 bytes over 1.2 s come to about
    // 4.1 KiB/s, leaving about 1.2 s, shown as 00:01. At t=7500 the 10000 bytes over 2.5 s give
    // 3.9 KiB/s, with the time shown as 00:02. The failed run's last line keeps the bytes actually
    // done: 2000 bytes over 0.4 s is 4.9 KiB/s at 20%.
    EXPECT_EQ(Drive(false, reports, 7500, true),
              " 10% 1000/10000 bytes -- B/s --:-- left\n"
              " 50% 5000/10000 bytes 4.1 KiB/s 00:01 left\n"
              "100% 10000/10000 bytes 3.9 KiB/s in 00:02\n");
    // A failed transfer's last line shows where it stopped.
    EXPECT_EQ(Drive(false, {{0, 2000}}, 400, false),
              " 20% 2000/10000 bytes -- B/s --:-- left\n"
              " 20% 2000/10000 bytes 4.9 KiB/s in 00:00\n");
    // With no report at all, Finish writes nothing, not even a last line.
    EXPECT_EQ(Drive(false, {}, 400, true), "");
}

TEST(ProgressLine, TerminalRedrawsOneLine) {
    // A carriage return goes back to the start of the line and ESC [K clears what was left of a
    // longer line. The report at t=50 is not drawn but the one at t=150 is: 3000 bytes over 0.15 s
    // gives 19.5 KiB/s. The final 10000 bytes over 0.2 s give 48.8 KiB/s, and only that final line
    // ends in a line feed.
    const std::string text = Drive(true, {{0, 1000}, {50, 2000}, {150, 3000}}, 200, true);
    EXPECT_EQ(text,
              "\r 10% 1000/10000 bytes -- B/s --:-- left\x1b[K"
              "\r 30% 3000/10000 bytes 19.5 KiB/s 00:00 left\x1b[K"
              "\r100% 10000/10000 bytes 48.8 KiB/s in 00:00\x1b[K\n");
}

// A serial port name gets a /dev/ prefix and the lower-case port word "com" still counts as COM.
// Some errors get a hint: EBUSY and EWOULDBLOCK both read as "in use". Error 0 gives an empty
// reason, and a LAN address is shown as typed with the system's error text.
TEST(VerboseLog, OpenFailureReasons) {
    Options com;
    com.port = L"com";
    com.comPort = L"ttyUSB9";
    Options lan;
    lan.port = L"LAN";
    lan.comPort = L"192.168.1.10:2101";
    const struct {
        const Options& options;
        int error;
        const wchar_t* reason;
    } cases[] = {
        {com, ENOENT, L"/dev/ttyUSB9: No such file or directory"},
        {com, EACCES, L"/dev/ttyUSB9: permission denied: is the user in the dialout group?"},
        {com, EBUSY, L"/dev/ttyUSB9: in use by another program"},
        {com, EWOULDBLOCK, L"/dev/ttyUSB9: in use by another program"},
        {com, ENOTTY, L"/dev/ttyUSB9: not a terminal (not a serial port)"},
        {com, 0, L""},
        {lan, ECONNREFUSED, L"192.168.1.10:2101: Connection refused"},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenFailureReason(c.options, c.error), c.reason);
    Options named = com;
    named.comPort = L"COM3";
    // A COMn name maps to ttyS(n-1), so COM3 opens /dev/ttyS2.
    EXPECT_EQ(OpenFailureReason(named, ENOENT), L"/dev/ttyS2: No such file or directory");
}

// A small sysfs: a USB serial adapter, a USB modem-class device, a legacy
// UART with a chip behind it and one without, a virtual terminal.
class SysfsTree {
  public:
    // Ports are made in the order ttyUSB0, ttyACM0, ttyS0, ttyS1, and tty0 gets a class entry with
    // no device link.
    SysfsTree() {
        char pattern[] = "/tmp/kv-sysfs-XXXXXX";
        root_ = mkdtemp(pattern);
        const fs::path usb = root_ / "devices/pci0000:00/0000:00:14.0/usb1";
        Usb(usb / "1-1", "0403", "6001", "A12345", "FT232R USB UART");
        Port("ttyUSB0", usb / "1-1/1-1:1.0/ttyUSB0", "bus/usb-serial/drivers/ftdi_sio");
        // Empty serial and product strings create no files, so this device is listed with its USB
        // ids only.
        Usb(usb / "1-2", "2e8a", "000a", "", "");
        Port("ttyACM0", usb / "1-2/1-2:1.0", "bus/usb/drivers/cdc_acm");
        const fs::path platform = root_ / "devices/platform/serial8250";
        // The last argument is written as the class entry's type file. ttyS1 has type 0 and is
        // expected to be left out of the list, while ttyS0 with type 4 is listed.
        Port("ttyS0", platform / "tty/ttyS0", "bus/platform/drivers/serial8250", "4");
        Port("ttyS1", platform / "tty/ttyS1", "bus/platform/drivers/serial8250", "0");
        fs::create_directories(root_ / "class/tty/tty0");
    }
    ~SysfsTree() { fs::remove_all(root_); }
    std::string root() const { return root_.string(); }

  private:
    void Usb(const fs::path& dir, const char* vendor, const char* product, const char* serial,
             const char* name) {
        fs::create_directories(dir);
        test::WriteFile(dir / "idVendor", std::string(vendor) + "\n");
        test::WriteFile(dir / "idProduct", std::string(product) + "\n");
        if (*serial != '\0') test::WriteFile(dir / "serial", std::string(serial) + "\n");
        if (*name != '\0') test::WriteFile(dir / "product", std::string(name) + "\n");
    }
    void Port(const char* name, const fs::path& device, const char* driver,
              const char* type = nullptr) {
        const fs::path tty = root_ / "class/tty" / name;
        fs::create_directories(tty);
        fs::create_directories(device);
        fs::create_directories(root_ / driver);
        // Each class entry links to its device directory, and each device directory links to its
        // driver. The listing takes the driver's name from the second link.
        fs::create_directory_symlink(device, tty / "device");
        fs::create_directory_symlink(root_ / driver, device / "driver");
        if (type != nullptr) test::WriteFile(tty / "type", std::string(type) + "\n");
    }
    fs::path root_;
};

TEST(SerialPorts, ListedFromSysfs) {
    SysfsTree sys;
    // The expected output is in name order, not creation order. The USB ids come from an ancestor
    // of the device directory: two levels up for ttyUSB0 and one level up for ttyACM0.
    EXPECT_EQ(FormatSerialPorts(ListSerialPorts(sys.root())),
              "/dev/ttyACM0  driver cdc_acm  usb 2e8a:000a\n"
              "/dev/ttyS0  driver serial8250\n"
              "/dev/ttyUSB0  driver ftdi_sio  usb 0403:6001  serial A12345  product \"FT232R USB "
              "UART\"\n");
    // A sysfs root that does not exist yields an empty list, which is formatted as a message
    // rather than treated as an error.
    EXPECT_EQ(FormatSerialPorts(ListSerialPorts(sys.root() + "/missing")),
              "No serial ports found.\n");
}

TEST(VerifySend, LocalDigestOfPackagesAndOtherFiles) {
    char pattern[] = "/tmp/kv-digest-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    std::string package(40, 'x');
    package.replace(0, 3, ".qZ");
    // Puts the bytes 0xA0 to 0xAF at offsets 16 to 31 of the 40-byte package, which are the bytes
    // the package case expects back as its digest.
    for (int i = 0; i < 16; ++i) package[16 + i] = static_cast<char>(0xA0 + i);
    const struct {
        const char* what;
        std::string content;
        std::string digest;
    } cases[] = {
        {"MD5 of a plain file", "abc",
         std::string("\x90\x01\x50\x98\x3c\xd2\x4f\xb0\xd6\x96\x3f\x7d\x28\xe1\x7f\x72", 16)},
        {"MD5 of an empty file", "",
         std::string("\xd4\x1d\x8c\xd9\x8f\x00\xb2\x04\xe9\x80\x09\x98\xec\xf8\x42\x7e", 16)},
        {"the digest in a package header", package, package.substr(16, 16)},
        {"MD5 of a package too short to carry one", ".QZ",
         std::string("\xc2\xfd\x95\x26\x54\x4e\x32\xe4\x00\x7d\xec\xed\xe4\x5d\x38\xd2", 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFile(dir / "f.bin", c.content);
        uint8_t digest[16] = {};
        std::wstring problem;
        ASSERT_TRUE(LocalFileDigest((dir / "f.bin").wstring(), digest, problem)) << problem.size();
        EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 16), c.digest);
    }
    uint8_t digest[16] = {};
    std::wstring problem;
    EXPECT_FALSE(LocalFileDigest((dir / "missing.bin").wstring(), digest, problem));
    // On failure the function returns false and the problem names the path it could not read.
    EXPECT_EQ(problem, L"cannot read " + (dir / "missing.bin").wstring());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kv::cli
