// Opening and closing serial connections: port strings, baud rates, and
// exclusive use of the port.
#include <gtest/gtest.h>

#include <string>

#include "pty_pair.h"
#include "qz_cli.h"
#include "serial_com.h"

namespace kv {
namespace {

using test::PtyPair;

// COM words match in any case and need one accepted rate after the comma. USB ignores anything
// after a comma. An empty name gives 3, a port that cannot be opened gives 6, and an unknown or
// null word gives 2.
TEST(SerialOpen, PortStringsAndTheirCodes) {
    PtyPair pty;
    const std::wstring slave = pty.slavePathW();
    const std::wstring missing = L"/dev/kv-no-such-port";
    struct Case {
        const wchar_t* word;
        std::wstring port;
        int code;
        PortType type;
    };
    // 115200, 4800, 230400 and 9600 are accepted here; 1200 is refused with 7.
    const Case cases[] = {
        {L"COM", slave + L",115200", 0, PortType::Com},
        {L"com", slave + L",4800", 0, PortType::Com},
        {L"Com", slave + L",230400", 0, PortType::Com},
        {L"COM", slave + L",9600 more", 0, PortType::Com},  // the baud word ends at the space
        {L"USB", slave, 0, PortType::Usb},
        {L"USB", slave + L",", 0, PortType::Usb},
        {L"USB", slave + L",anything", 0, PortType::Usb},
        // The baud rate is checked before the port is touched: a missing
        // port with a bad rate still reports the rate.
        {L"COM", missing + L",1200", 7, PortType::None},
        {L"COM", slave + L",1200", 7, PortType::None},
        {L"COM", slave, 7, PortType::None},
        {L"COM", L",115200", 7, PortType::None},  // the name becomes 115200, no rate is left
        {L"COM", L"", 3, PortType::None},
        {L"USB", L",,,", 3, PortType::None},
        {L"COM", missing + L",115200", 6, PortType::None},
        {L"USB", missing, 6, PortType::None},
        {L"SERIAL", slave + L",115200", 2, PortType::None},
        {nullptr, slave, 2, PortType::None},
    };
    for (const Case& k : cases) {
        // A fresh object for each case, so portType starts out None.
        CQZ_CLI c;
        EXPECT_EQ(c.OpenCommPort(k.word, k.port.c_str()), k.code)
            << (k.word ? std::wstring(k.word) : L"(null)").size() << " "
            << std::string(k.port.begin(), k.port.end());
        EXPECT_EQ(c.portType, k.type);
        if (k.code == 0) {
            EXPECT_EQ(c.CloseCommPort(), 0);
            // Closing twice reports 9 the second time, the same code as for a port that is not
            // open.
            EXPECT_EQ(c.CloseCommPort(), 9);
        }
    }
}

TEST(SerialOpen, APortInUseCannotBeOpenedAgainUntilClosed) {
    PtyPair pty;
    const std::wstring port = pty.slavePathW() + L",115200";
    CQZ_CLI first;
    CQZ_CLI second;
    ASSERT_EQ(first.OpenCommPort(L"COM", port.c_str()), 0);
    // While the first object holds the port, a second gets 6 whether it asks for COM or USB. After
    // the first closes it, the second succeeds.
    EXPECT_EQ(second.OpenCommPort(L"COM", port.c_str()), 6);
    EXPECT_EQ(second.OpenCommPort(L"USB", pty.slavePathW().c_str()), 6);
    EXPECT_EQ(second.lastError,
              L"Error. Cannot open communication port. Please verify that there are no other "
              L"programs that may be currently using your PC COM port.");
    EXPECT_EQ(first.CloseCommPort(), 0);
    EXPECT_EQ(second.OpenCommPort(L"COM", port.c_str()), 0);
    EXPECT_EQ(second.CloseCommPort(), 0);
}

TEST(SerialOpen, LanAddressesNeedFourFields) {
    // None of these has four non-empty dot-separated fields before the port, and each gives 4.
    for (const wchar_t* port : {L"192.168.1:2101", L"1.2.3", L"", L"...:1"}) {
        CQZ_CLI c;
        EXPECT_EQ(c.OpenCommPort(L"lan", port), 4) << std::wstring(port).size();
        EXPECT_EQ(c.lastError, L"Error. Invalid IP address or port. Valid port value is 2101.");
    }
}

// COMn maps to ttyS numbered n-1, so COM12 maps to ttyS11. COM0 gets no such mapping. Other bare
// names gain a "/dev/" prefix, and names containing '/' pass unchanged.
TEST(SerialDevicePath, PortNamesMapToDevices) {
    EXPECT_EQ(SerialDevicePath(L"COM1"), L"/dev/ttyS0");
    EXPECT_EQ(SerialDevicePath(L"com12"), L"/dev/ttyS11");
    EXPECT_EQ(SerialDevicePath(L"ttyUSB0"), L"/dev/ttyUSB0");
    EXPECT_EQ(SerialDevicePath(L"COM0"), L"/dev/COM0");
    EXPECT_EQ(SerialDevicePath(L"/dev/pts/3"), L"/dev/pts/3");
    EXPECT_EQ(SerialDevicePath(L"./link"), L"./link");
}

}  // namespace
}  // namespace kv
