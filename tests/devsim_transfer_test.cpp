// The simulator's direct01 sides and its fault switches, driven by a small
// client that plays the host byte by byte: the tests see exactly what the
// device sends back, block by block.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "devsim_process.h"
#include "test_files.h"
#include "text_join.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// These are the XMODEM/YMODEM control bytes: SOH starts a 128-byte block, STX starts a 1024-byte
// block, EOT ends the file, and ACK and NAK accept or refuse what came.
constexpr char kSoh = 0x01;
constexpr char kStx = 0x02;
constexpr char kEot = 0x04;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;

// Bit by bit from the definitions, unlike the simulator's tables.
uint16_t Crc16(const std::string& data) {
    // The CRC starts at 0 and shifts each byte in from the top bit with polynomial 0x1021. This is
    // the CRC-16 that YMODEM blocks carry, and Frame appends it high byte first.
    uint16_t crc = 0;
    for (const char c : data) {
        crc ^= static_cast<uint16_t>(static_cast<uint8_t>(c) << 8);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

uint32_t Crc32(const std::string& data) {
    // This is the standard CRC-32: it starts at all ones, shifts right with the reflected
    // polynomial 0xEDB88320, and inverts the result. The direct01 replies carry it as eight hex
    // digits.
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= static_cast<uint8_t>(c);
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

std::string Hex8(uint32_t value) {
    char text[16];
    // The value is written as eight lowercase hex digits, zero padded. For example, 1500 becomes
    // "000005dc" and 10000 becomes "00002710", which matches the "=00002710>" reply expected
    // below.
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string Frame(char start, uint8_t number, std::string data) {
    // The data is padded with zero bytes to the block size. The result is 3 + 128 + 2 = 133 bytes
    // for SOH and 3 + 1024 + 2 = 1029 bytes for STX, which is why the tests read 133 or 1029 at a
    // time. Callers that need 0x1A padding must pad the data themselves.
    data.resize(start == kStx ? 1024 : 128, '\0');
    const uint16_t crc = Crc16(data);
    // After the start byte come the block number and its complement (for example 2 and 253), then
    // the data and the CRC.
    return std::string{start, static_cast<char>(number), static_cast<char>(255 - number)} + data +
           std::string{static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
}

// The YMODEM bytes of one transfer: the pty itself, or datagrams on the LAN.
class BlockLine {
  public:
    explicit BlockLine(DevsimClient& client, bool lan) : client_(client), lan_(lan) {}
    // On the LAN, each call sends exactly one datagram. The tests therefore decide where the
    // datagram boundaries fall.
    void Send(const std::string& bytes) {
        lan_ ? client_.SendDatagram(bytes) : client_.Write(bytes);
    }
    std::string Read(size_t count, int timeoutMs = 5000) {
        // On the pty, the client's own read returns up to `count` bytes.
        if (!lan_) return client_.Read(count, timeoutMs);
        // Whole datagrams are gathered until `count` bytes are on hand. An empty result from
        // ReadDatagram ends the wait, so the returned string may be shorter than asked. Callers
        // check the size where that matters.
        while (pending_.size() < count) {
            const std::string d = client_.ReadDatagram(timeoutMs);
            if (d.empty()) break;
            pending_ += d;
        }
        // Bytes beyond `count` stay in pending_ for the next Read. This lets a reply such as ACK
        // followed by 'C' be read in one call or in two, whether it came in one datagram or
        // several.
        const std::string out = pending_.substr(0, count);
        pending_.erase(0, out.size());
        return out;
    }

  private:
    DevsimClient& client_;
    bool lan_;
    std::string pending_;
};

class DevsimTransfers : public ::testing::TestWithParam<const char*> {
  protected:
    bool lan() const { return std::string(GetParam()) == "lan"; }
    std::vector<std::string> Args(std::vector<std::string> faults) const {
        // The transport flags come first and the fault flags follow, so every test can pass its
        // faults unchanged for either transport.
        std::vector<std::string> args = lan() ? std::vector<std::string>{"--lan", "127.0.0.1:0"}
                                              : std::vector<std::string>{"--serial"};
        args.insert(args.end(), faults.begin(), faults.end());
        return args;
    }
};

// Every TEST_P below runs twice, once with "lan" and once with "serial".
INSTANTIATE_TEST_SUITE_P(Transports, DevsimTransfers, ::testing::Values("lan", "serial"));

TEST_P(DevsimTransfers, Direct01MovesFilesBothWays) {
    DevsimProcess sim(Args({}));
    DevsimClient client(sim);
    // The sizes cover an empty file, one byte, 1427 bytes and 70000 bytes. The content seed is the
    // size itself, so each size gets its own bytes.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{1427}, size_t{70000}}) {
        SCOPED_TRACE(size);
        const std::string content = RandomText(size, static_cast<unsigned>(size));
        ASSERT_EQ(client.Command("#fs -o send -f \\d\\up.bin -p direct01"), "OK>");
        // For a send, the size goes as eight hex digits after "@h", followed by a NUL. "OK>" only
        // accepts the announcement; the data follows raw.
        ASSERT_EQ(client.Command(std::string("@h") + Hex8(static_cast<uint32_t>(size)) +
                                 std::string(1, '\0')),
                  "OK>");
        // An empty file has no data to write, and no CRC reply is awaited for it.
        if (size > 0) {
            client.Write(content);
            EXPECT_EQ(client.ReadFrame(), Join({"=", Hex8(Crc32(content)), ">"}));
        }
        ASSERT_EQ(client.Command("#status -o ping"), "OK>");
        EXPECT_TRUE(ReadFile(sim.storeDir() + "/d/up.bin") == content);

        ASSERT_EQ(client.Command("#fs -o receive -f \\d\\up.bin -p direct01"), "OK>");
        // For a receive, the first "@" line asks for the size. The raw "@\0\n" then starts the
        // data, and a last "@" line fetches the CRC-32 of what was sent.
        ASSERT_EQ(client.Command(std::string("@\0", 2)),
                  Join({"=", Hex8(static_cast<uint32_t>(size)), ">"}));
        if (size > 0) {
            client.Write(std::string("@\0\n", 3));
            EXPECT_TRUE(client.Read(size) == content);
            EXPECT_EQ(client.Command(std::string("@\0", 2)),
                      Join({"=", Hex8(Crc32(content)), ">"}));
        }
    }
}

TEST_P(DevsimTransfers, WrongCrc32FaultReportsAnotherNumber) {
    DevsimProcess sim(Args({"--wrong-crc32"}));
    DevsimClient client(sim);
    const std::string content = "some bytes";
    ASSERT_EQ(client.Command("#fs -o send -f \\x.bin -p direct01"), "OK>");
    // 0x0a is 10, the length of "some bytes".
    ASSERT_EQ(client.Command("@h0000000a"), "OK>");
    client.Write(content);
    const std::string reply = client.ReadFrame();
    // The reply keeps its shape, "=" plus eight digits plus ">" for 10 bytes, and only the number
    // is wrong.
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_NE(reply, Join({"=", Hex8(Crc32(content)), ">"}));
}

TEST_P(DevsimTransfers, YmodemReceiverNaksTheChosenBlockAndTheFirstEotOnce) {
    DevsimProcess sim(Args({"--nak-block", "2", "--nak-eot"}));
    DevsimClient client(sim);
    BlockLine line(client, lan());
    const std::string content = RandomText(1500, 5);
    ASSERT_EQ(client.Command("#fs -o send -f \\y.bin -p ymodem"), "OK>");
    if (lan()) line.Send(std::string("\x00\x02", 2));
    EXPECT_EQ(line.Read(1), "C");
    // The header literal is split after "\0" so that the digits are not read as part of an octal
    // escape. Its 10 bytes are "y.bin" (5), a NUL (1) and "1500" (4).
    line.Send(Frame(kSoh, 0,
                    std::string("y.bin\0"
                                "1500",
                                10)));
    EXPECT_EQ(line.Read(2), (std::string{kAck, 'C'}));
    // The 1500 bytes go as block 1 with 1024 bytes and block 2 with 476 bytes. Frame pads block 2
    // with zeros, and the header's length tells the receiver where the file ends.
    line.Send(Frame(kStx, 1, content.substr(0, 1024)));
    EXPECT_EQ(line.Read(1), std::string{kAck});
    line.Send(Frame(kStx, 2, content.substr(1024)));
    EXPECT_EQ(line.Read(1), std::string{kNak});
    line.Send(Frame(kStx, 2, content.substr(1024)));
    EXPECT_EQ(line.Read(1), std::string{kAck});
    line.Send(std::string{kEot});
    // Because of --nak-eot, the first EOT is refused. The second EOT gets ACK and 'C', which ask
    // for the next header.
    EXPECT_EQ(line.Read(1), std::string{kNak});
    line.Send(std::string{kEot});
    EXPECT_EQ(line.Read(2), (std::string{kAck, 'C'}));
    // An all-zero block 0 ends the batch. After that, the simulator answers commands again.
    line.Send(Frame(kSoh, 0, ""));
    EXPECT_EQ(line.Read(1), std::string{kAck});
    ASSERT_EQ(client.Command("#status -o ping"), "OK>");
    EXPECT_TRUE(ReadFile(sim.storeDir() + "/y.bin") == content);
}

// A block that does not come, or an answer that does not come (a lost
// datagram on the LAN): the simulator's receiver asks with NAK after its
// wait, never with a second ACK; its sender writes the block again.
TEST_P(DevsimTransfers, YmodemSidesAskAgainAfterSilence) {
    DevsimProcess sim(Args({}));
    DevsimClient client(sim);
    BlockLine line(client, lan());
    const std::string content = RandomText(2000, 8);
    ASSERT_EQ(client.Command("#fs -o send -f \\s.bin -p ymodem"), "OK>");
    if (lan()) line.Send(std::string("\x00\x02", 2));
    EXPECT_EQ(line.Read(1), "C");
    line.Send(Frame(kSoh, 0,
                    std::string("s.bin\0"
                                "2000",
                                10)));
    EXPECT_EQ(line.Read(2), (std::string{kAck, 'C'}));
    line.Send(Frame(kStx, 1, content.substr(0, 1024)));
    EXPECT_EQ(line.Read(1), std::string{kAck});
    // Block 2 is lost.
    EXPECT_EQ(line.Read(1, 15000), std::string{kNak});
    line.Send(Frame(kStx, 2, content.substr(1024)));
    EXPECT_EQ(line.Read(1), std::string{kAck});
    line.Send(std::string{kEot});
    EXPECT_EQ(line.Read(2), (std::string{kAck, 'C'}));
    line.Send(Frame(kSoh, 0, ""));
    EXPECT_EQ(line.Read(1), std::string{kAck});
    ASSERT_EQ(client.Command("#status -o ping"), "OK>");
    EXPECT_TRUE(ReadFile(sim.storeDir() + "/s.bin") == content);

    ASSERT_EQ(client.Command("#fs -o receive -f \\s.bin -p ymodem"), "OK>");
    if (lan()) line.Send(std::string("\x00\x01", 2));
    line.Send("C");
    // The 133 bytes are the header block. ACK followed by 'C' then asks for the data.
    ASSERT_EQ(line.Read(133).size(), 133u);
    line.Send(std::string{kAck, 'C'});
    const std::string first = line.Read(1029);
    ASSERT_EQ(first.size(), 1029u);
    // Our ACK is lost: the same block comes again.
    EXPECT_EQ(line.Read(1029, 20000), first);
    line.Send(std::string{kAck});
    ASSERT_EQ(line.Read(1029).size(), 1029u);
    line.Send(std::string{kAck});
    EXPECT_EQ(line.Read(1), std::string{kEot});
    line.Send(std::string{kAck, 'C'});
    EXPECT_EQ(line.Read(133), Frame(kSoh, 0, ""));
    line.Send(std::string{kAck});
    EXPECT_EQ(client.Command("#status -o ping"), "OK>");
}

TEST_P(DevsimTransfers, YmodemSenderSpoilsTheChosenBlocksCrcOnce) {
    DevsimProcess sim(Args({"--corrupt-crc", "1"}));
    const std::string content = RandomText(2000, 6);
    // The file is placed in the store before the client connects.
    WriteFile(sim.storeDir() + "/z.bin", content);
    DevsimClient client(sim);
    BlockLine line(client, lan());
    ASSERT_EQ(client.Command("#fs -o receive -f \\z.bin -p ymodem"), "OK>");
    if (lan()) line.Send(std::string("\x00\x01", 2));
    line.Send("C");
    const std::string header = line.Read(133);
    ASSERT_EQ(header.size(), 133u);
    // Bytes 3 to 13 of the header are its data: the name, a NUL, the length "2000" and a NUL that
    // ends the length field.
    EXPECT_EQ(header.substr(3, 11), std::string("z.bin\0"
                                                "2000",
                                                10) +
                                        '\0');
    line.Send(std::string{kAck, 'C'});
    const std::string good = Frame(kStx, 1, content.substr(0, 1024));
    const std::string spoiled = line.Read(1029);
    // The first 1027 bytes (start byte, number, complement and 1024 data bytes) must match the
    // correct frame. Only the two CRC bytes may differ.
    EXPECT_EQ(spoiled.substr(0, 1027), good.substr(0, 1027));
    EXPECT_NE(spoiled.substr(1027), good.substr(1027));
    line.Send(std::string{kNak});
    // After the NAK, the block comes again with its correct CRC, because the fault acts only once.
    EXPECT_EQ(line.Read(1029), good);
    line.Send(std::string{kAck});
    // The tail of 976 bytes goes in a 1024-byte block padded with 0x1A.
    std::string tail = content.substr(1024);
    tail.resize(1024, '\x1A');
    EXPECT_EQ(line.Read(1029), Frame(kStx, 2, tail));
    line.Send(std::string{kAck});
    EXPECT_EQ(line.Read(1), std::string{kEot});
    line.Send(std::string{kAck, 'C'});
    EXPECT_EQ(line.Read(133), Frame(kSoh, 0, ""));
    line.Send(std::string{kAck});
    EXPECT_EQ(client.Command("#status -o ping"), "OK>");
}

TEST(DevsimLanFaults, DroppedDatagramsAreLostInEachDirection) {
    {
        // The device's first datagram after the preamble (block 0) is lost.
        DevsimProcess sim({"--lan", "127.0.0.1:0", "--drop-datagram", "1"}, true);
        WriteFile(sim.storeDir() + "/a.bin", "abc");
        DevsimClient client(sim);
        ASSERT_EQ(client.Command("#fs -o receive -f \\a.bin -p ymodem"), "OK>");
        client.SendDatagram(std::string("\x00\x01", 2));
        client.SendDatagram("C");
        // Silence for 500 ms shows that the first header datagram was dropped. The second 'C' then
        // brings the header again.
        EXPECT_EQ(client.ReadDatagram(500), "");
        client.SendDatagram("C");
        EXPECT_EQ(client.ReadDatagram(), Frame(kSoh, 0,
                                               std::string("a.bin\0"
                                                           "3",
                                                           7)));
        // The wire log must record the drop. The log is read while the simulator is still running.
        EXPECT_NE(ReadFile(sim.wireLogPath()).find("# dropped sent datagram 1"), std::string::npos);
    }
    {
        // The host's first datagram after the preamble is ignored.
        DevsimProcess sim({"--lan", "127.0.0.1:0", "--drop-host-datagram", "1"}, true);
        DevsimClient client(sim);
        ASSERT_EQ(client.Command("#fs -o send -f \\b.bin -p ymodem"), "OK>");
        client.SendDatagram(std::string("\x00\x02", 2));
        EXPECT_EQ(client.ReadDatagram(), "C");
        // The header has 7 data bytes: "b.bin", a NUL and the length "1".
        const std::string header = Frame(kSoh, 0,
                                         std::string("b.bin\0"
                                                     "1",
                                                     7));
        client.SendDatagram(header);
        // The dropped host header gets no answer within 500 ms. The same header sent again is
        // acknowledged.
        EXPECT_EQ(client.ReadDatagram(500), "");
        client.SendDatagram(header);
        EXPECT_EQ(client.ReadDatagram(), std::string{kAck});
        EXPECT_NE(ReadFile(sim.wireLogPath()).find("# dropped host datagram 1"), std::string::npos);
    }
}

TEST(DevsimLanFaults, CloseMidTransferEndsTheConnectionHalfWay) {
    DevsimProcess sim({"--lan", "127.0.0.1:0", "--close-mid-transfer"});
    const std::string content = RandomText(10000, 3);
    WriteFile(sim.storeDir() + "/c.bin", content);
    DevsimClient client(sim);
    ASSERT_EQ(client.Command("#fs -o receive -f \\c.bin -p direct01"), "OK>");
    // 0x2710 is 10000, the file's size.
    ASSERT_EQ(client.Command(std::string("@\0", 2)), "=00002710>");
    client.Write(std::string("@\0\n", 3));
    // The read gives up after 2 seconds with whatever has come. The test expects the first 5000
    // bytes, unchanged.
    const std::string got = client.Read(content.size(), 2000);
    EXPECT_EQ(got.size(), content.size() / 2);
    EXPECT_TRUE(got == content.substr(0, got.size()));
    // The next host is served as usual.
    DevsimClient next(sim);
    EXPECT_EQ(next.Command("#status -o ping"), "OK>");
}

TEST(DevsimLanFaults, SplitRepliesComeInSeveralSegmentsCoalescedFramesInOne) {
    {
        DevsimProcess sim({"--lan", "127.0.0.1:0", "--split-replies"});
        DevsimClient client(sim);
        client.Write("#sys -o get -p ver -v sys\n");
        // Count the receives it takes: the pieces come with pauses between.
        std::string reply;
        int receives = 0;
        // The loop reads until the reply ends with ">\n". More than two recv calls mean the reply
        // came in at least three segments.
        while (reply.size() < 2 || reply.substr(reply.size() - 2) != ">\n") {
            pollfd pfd{client.commandFd(), POLLIN, 0};
            ASSERT_GT(poll(&pfd, 1, 5000), 0);
            char buffer[256];
            const ssize_t n = recv(client.commandFd(), buffer, sizeof buffer, 0);
            ASSERT_GT(n, 0);
            reply.append(buffer, static_cast<size_t>(n));
            ++receives;
        }
        EXPECT_EQ(reply, "\"voduro01\",\"(c) Vornakite\",\"11.02.05\">\n");
        EXPECT_GT(receives, 2);
    }
    {
        DevsimProcess sim({"--lan", "127.0.0.1:0", "--coalesce-frames"});
        DevsimClient client(sim);
        client.Write("#test -o frames -n 2 -i 0\n");
        // Two busy frames and the final "OK>" must all arrive in a single read.
        EXPECT_EQ(client.ReadAvailable(300), "busy 1*\nbusy 2*\nOK>\n");
    }
}

TEST_P(DevsimTransfers, RefuseAndSilenceFaultsActOnTheirCommands) {
    {
        DevsimProcess sim(Args({"--refuse", "#status", "--refuse", "#fs -o send"}));
        DevsimClient client(sim);
        EXPECT_EQ(client.Command("#status -o ping"), "Refused!");
        EXPECT_EQ(client.Command("#fs -o send -f \\a.bin -p ymodem"), "Refused!");
        // Only the listed command prefixes are refused. A command outside them still gets a reply
        // ending in '>'.
        EXPECT_EQ(client.Command("#sys -o get -p ver -v sys").back(), '>');
    }
    {
        DevsimProcess sim(Args({"--silent-on", "#sys"}));
        auto client = std::make_unique<DevsimClient>(sim);
        EXPECT_EQ(client->Command("#status -o ping"), "OK>");
        EXPECT_EQ(client->Command("#sys -o get -p ver -v sys", 300), "");
        // Once #sys has gone unanswered, later commands on the same connection get no reply
        // either.
        EXPECT_EQ(client->Command("#status -o ping", 300), "");
        // The first client is destroyed so that its connection ends before the next one is opened.
        client.reset();
        // A new connection is served again.
        DevsimClient next(sim);
        EXPECT_EQ(next.Command("#status -o ping"), "OK>");
    }
    {
        DevsimProcess sim(Args({"--silent-after", "#fs -o send"}));
        DevsimClient client(sim);
        EXPECT_EQ(client.Command("#fs -o send -f \\a.bin -p ymodem"), "OK>");
        // No transfer starts ("C") and nothing more is answered.
        EXPECT_EQ(client.ReadAvailable(300), "");
        EXPECT_EQ(client.Command("#status -o ping", 300), "");
    }
}

TEST(DevsimLineRate, SerialBytesMoveNoFasterThanTheLine) {
    const std::string content = RandomText(3000, 4);
    DevsimProcess sim({"--serial", "--line-rate", "38400"});
    WriteFile(sim.storeDir() + "/r.bin", content);
    DevsimClient client(sim);
    ASSERT_EQ(client.Command("#fs -o receive -f \\r.bin -p direct01"), "OK>");
    // 0xbb8 is 3000, the size of the file.
    ASSERT_EQ(client.Command(std::string("@\0", 2)), "=00000bb8>");
    // The clock starts before the go-ahead is written, so the measured time covers all 3000 data
    // bytes.
    const auto start = std::chrono::steady_clock::now();
    client.Write(std::string("@\0\n", 3));
    EXPECT_TRUE(client.Read(content.size()) == content);
    // 3000 bytes at 3840 bytes per second: at least about 780 ms.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // At 38400 baud with ten bits per byte, the line moves 3840 bytes per second. The 700 ms bound
    // stays below the roughly 780 ms this gives, to allow for timing slack.
    EXPECT_GE(elapsed.count(), 700);
}

}  // namespace
}  // namespace kv::test
