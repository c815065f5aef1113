// The operating system's own error of a failed port or socket call reaches
// the caller beside the system's code, so that a message can say why.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "lan_peer.h"
#include "pty_pair.h"
#include "qz_cli.h"

namespace kv {
namespace {

using test::LanPeer;
using test::PtyPair;

TEST(SystemError, AFailedOpenKeepsTheSystemsReason) {
    PtyPair pty;
    CQZ_CLI holder;
    ASSERT_EQ(holder.OpenCommPort(L"USB", pty.slavePathW().c_str()), 0);
    // A port number nobody listens on: a listener's, after it is gone.
    uint16_t closedPort = 0;
    {
        LanPeer peer("127.0.0.1");
        closedPort = peer.port();
    }
    struct Case {
        const wchar_t* word;
        std::wstring port;
        int code;
        int systemError;
        int orElse;  // a second reason some systems give
    };
    const Case cases[] = {
        {L"USB", L"/dev/kv-no-such-port", 6, ENOENT, ENOENT},
        {L"COM", L"/dev/kv-no-such-port,115200", 6, ENOENT, ENOENT},
        // Held by `holder`: the terminal's exclusive mode refuses an
        // ordinary user, the lock also a privileged one.
        {L"USB", pty.slavePathW(), 6, EBUSY, EWOULDBLOCK},
        {L"LAN", L"127.0.0.1:" + std::to_wstring(closedPort), 5, ECONNREFUSED, ECONNREFUSED},
    };
    for (const Case& k : cases) {
        CQZ_CLI c;
        EXPECT_EQ(c.OpenCommPort(k.word, k.port.c_str()), k.code) << k.port.size();
        const bool lan = std::wstring(k.word) == L"LAN";
        const int error = lan ? c.tcp.LastSystemError() : c.serial.LastSystemError();
        EXPECT_TRUE(error == k.systemError || error == k.orElse)
            << std::string(k.port.begin(), k.port.end()) << ": " << error;
    }
    EXPECT_EQ(holder.CloseCommPort(), 0);
}

TEST(SystemError, ASendToAClosedConnectionKeepsTheSystemsReason) {
    LanPeer peer("127.0.0.1");
    CQZ_CLI c;
    ASSERT_EQ(c.OpenCommPort(L"LAN", peer.PortString().c_str()), 0);
    ASSERT_TRUE(peer.Accept(5000));
    peer.CloseConnection();
    // The first send after the device hung up is still taken by the system;
    // the device's reset makes a later one fail, with the system's reason.
    int sent = 0;
    uint8_t buffer[16] = {};
    for (int attempt = 0; attempt < 100 && sent >= 0; ++attempt) {
        sent = c.tcp.Send("x", 1, 0);
        c.tcp.ReceiveWithTimeout(buffer, sizeof buffer, 0, 20);
    }
    EXPECT_EQ(sent, -1);
    const int error = c.tcp.LastSystemError();
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
    EXPECT_EQ(c.CloseCommPort(), 0);
}

}  // namespace
}  // namespace kv
