// Which error a console file transfer reports when several things are wrong
// at once: the checks run in a fixed order (connection, then the device's
// identity where it is asked, then the protocol text, then the files), and
// each case tells by the commands on the wire how far the transfer got.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devsim_process.h"
#include "error_table.h"
#include "qz_cli.h"

namespace kv {
namespace {

using test::DevsimProcess;

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

TEST(TransferCheckOrder, NoConnectionComesBeforeEverythingElse) {
    CQZ_CLI c;
    EXPECT_EQ(c.SendFile(L"direct01", L"/no/such/file.bin", L"\\in", false, nullptr),
              kErrInvalidChannel);
    EXPECT_EQ(c.ReceiveFile(L"direct01", L"\\in\\x.bin", L"", false, nullptr), kErrInvalidChannel);
}

TEST(TransferCheckOrder, IdentityThenProtocolThenFiles) {
    const std::string refuseIdentity = "#sys -o get -p ver";
    const struct {
        const char* name;
        bool lan;
        std::vector<std::string> faults;
        bool send;
        const wchar_t* protocol;
        int code;
        bool identityAsked;
    } cases[] = {
        // A send asks who the device is before it looks at the protocol
        // text or the source file.
        {"send, bad protocol and no source", false, {}, true, L"direct01", kErrProtocolType, true},
        {"send, identity refused",
         false,
         {"--refuse", refuseIdentity},
         true,
         L"direct01",
         kErrFileTransmission,
         true},
        {"send, identity refused on the LAN",
         true,
         {"--refuse", refuseIdentity},
         true,
         L"direct01",
         kErrFileTransmission,
         true},
        // A receive asks only on the LAN, and a refusal there is a reception
        // error.
        {"receive on COM, bad protocol", false, {}, false, L"direct01", kErrProtocolType, false},
        {"receive on the LAN, bad protocol", true, {}, false, L"direct01", kErrProtocolType, true},
        {"receive on the LAN, identity refused",
         true,
         {"--refuse", refuseIdentity},
         false,
         L"direct01",
         kErrFileReception,
         true},
        // A missing protocol text is "ymodem" for the console program: the
        // missing source is what fails.
        {"send, no protocol text", false, {}, true, nullptr, kErrOpenFile, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> args = k.lan ? std::vector<std::string>{"--lan", "127.0.0.1:0"}
                                              : std::vector<std::string>{"--serial"};
        args.insert(args.end(), k.faults.begin(), k.faults.end());
        DevsimProcess sim(args, /*withWireLog=*/true);
        CQZ_CLI c;
        ASSERT_EQ(k.lan ? c.OpenCommPort(L"LAN", Wide(sim.lanAddress()).c_str())
                        : c.OpenCommPort(L"COM", Wide(sim.ptyPath() + ",115200").c_str()),
                  0);
        // The source does not exist and the destination is empty: neither
        // is looked at before the checks above.
        const int code = k.send
                             ? c.SendFile(k.protocol, L"/no/such/file.bin", L"\\in", false, nullptr)
                             : c.ReceiveFile(k.protocol, L"\\in\\x.bin", L"", false, nullptr);
        EXPECT_EQ(code, k.code);
        EXPECT_EQ(c.lastError, ErrorMessage(k.code));
        c.CloseCommPort();
        const std::string sent =
            DevsimProcess::HostBytes(sim.wireLogPath(), k.lan ? "tcp" : "serial");
        EXPECT_EQ(sent.find("#sys -o get -p ver -v sys") != std::string::npos, k.identityAsked)
            << sent;
        EXPECT_EQ(sent.find("#fs -o"), std::string::npos) << sent;
    }
}

}  // namespace
}  // namespace kv
