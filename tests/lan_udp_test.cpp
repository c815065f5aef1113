// The LAN raw data path: datagrams to and from the device, the receive ring
// and who may feed it.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "deadline.h"
#include "lan_peer.h"
#include "qz_cli.h"
#include "ring_buffer.h"

namespace kv {
namespace {

using test::LanPeer;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
    return s;
}

TEST(RingBuffer, KeepsBytesInOrderAcrossTheEndOfItsStorage) {
    CRingBuffer ring;
    std::string expected;
    std::string taken;
    // Datagrams and takes of awkward sizes walk the positions round the
    // storage several times.
    int seed = 0;
    for (int round = 0; round < 40; ++round) {
        const std::string in = Pattern(static_cast<size_t>(317 + round * 13 % 400), seed++);
        ASSERT_TRUE(ring.Put(reinterpret_cast<const uint8_t*>(in.data()), in.size()));
        expected += in;
        while (ring.Count() >= 211) {
            uint8_t out[211];
            ASSERT_EQ(ring.Take(out, sizeof out), sizeof out);
            taken.append(reinterpret_cast<char*>(out), sizeof out);
        }
    }
    std::vector<uint8_t> rest(ring.Count());
    ASSERT_EQ(ring.Take(rest.data(), rest.size()), rest.size());
    taken.append(rest.begin(), rest.end());
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(ring.Count(), 0u);
}

TEST(RingBuffer, RefusesWhatDoesNotFitAndTakesOnlyWhole) {
    CRingBuffer ring;
    const std::string a = Pattern(1500, 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(a.data());
    ASSERT_TRUE(ring.Put(bytes, 1500));
    EXPECT_EQ(ring.FreeSpace(), 499u);
    EXPECT_FALSE(ring.Put(bytes, 500));  // would overwrite unread bytes
    EXPECT_EQ(ring.Count(), 1500u);
    EXPECT_TRUE(ring.Put(bytes, 499));  // exactly the free space
    EXPECT_EQ(ring.Count(), 1999u);
    EXPECT_FALSE(ring.Put(bytes, 1));
    uint8_t out[2000];
    EXPECT_EQ(ring.Take(out, 2000), 0u);  // more than buffered: nothing taken
    EXPECT_EQ(ring.Count(), 1999u);
    ASSERT_EQ(ring.Take(out, 1999), 1999u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 1500), a);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 1500, 499), a.substr(0, 499));
    // An empty datagram adds nothing.
    EXPECT_TRUE(ring.Put(bytes, 0));
    EXPECT_EQ(ring.Count(), 0u);
}

// A connection opened on "LAN" to a peer whose datagram socket has learnt
// the host's datagram address from a first datagram.
class LanDatagrams : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(c.OpenCommPort(L"LAN", peer.PortString().c_str()), 0) << ToNarrow(c.lastError);
        ASSERT_TRUE(peer.Accept());
        const uint8_t hello[] = {'C', 0x00};
        ASSERT_EQ(c.WriteData(hello, sizeof hello), 0);
        bool ok = false;
        ASSERT_EQ(peer.ReceiveDatagram(ok), std::string("C\0", 2));
        ASSERT_TRUE(ok);
    }

    std::string Read(int count, uint32_t timeoutMs = 5000) {
        std::string out(static_cast<size_t>(count), '\0');
        const int n = c.udp.ReceiveWithTimeout(out.data(), count, 0, timeoutMs);
        return n == count ? out : "result " + std::to_string(n);
    }

    LanPeer peer;
    CQZ_CLI c;
};

TEST_F(LanDatagrams, EachWriteIsOneDatagramToTheDevice) {
    const std::string block = Pattern(1029, 3);
    ASSERT_EQ(c.WriteData(reinterpret_cast<const uint8_t*>(block.data()), 1029), 0);
    const uint8_t one[] = {0x06};
    ASSERT_EQ(c.WriteData(one, 1), 0);
    bool ok = false;
    EXPECT_EQ(peer.ReceiveDatagram(ok), block);
    EXPECT_EQ(peer.ReceiveDatagram(ok), "\x06");
    EXPECT_TRUE(ok);
    // Nothing to send is a failed send.
    EXPECT_EQ(c.WriteData(one, 0), 10);
    EXPECT_EQ(c.lastError, L"Error. Transmission Error.");
}

TEST_F(LanDatagrams, ADatagramTakenInPiecesMakesOneSocketCall) {
    for (const std::vector<int>& pieces :
         std::vector<std::vector<int>>{{1, 1, 1, 1, 1, 1, 1}, {3, 4}, {1, 5, 1}, {7}}) {
        peer.SendDatagram("ABCDEFG");
        std::string got = Read(pieces[0]);
        // The rest must come from the ring alone: without a socket any
        // receive that reached for one would fail.
        c.udp.Close();
        for (size_t i = 1; i < pieces.size(); ++i) got += Read(pieces[i], 0);
        EXPECT_EQ(got, "ABCDEFG");
        EXPECT_EQ(c.udp.ring.Count(), 0u);
        ASSERT_TRUE(c.udp.Open(L"127.0.0.1", peer.port()));
        const uint8_t hello[] = {'C'};
        ASSERT_EQ(c.udp.SendTo(hello, 1), 1);
        bool ok = false;
        peer.ReceiveDatagram(ok);
        ASSERT_TRUE(ok);
    }
}

TEST_F(LanDatagrams, AShortDatagramKeepsItsBytesForTheNextRead) {
    peer.SendDatagram("abc");
    EXPECT_EQ(Read(5), "result 0");
    EXPECT_EQ(c.udp.ring.Count(), 3u);
    // Sending does not disturb the ring.
    const uint8_t ack[] = {0x06};
    ASSERT_EQ(c.WriteData(ack, 1), 0);
    peer.SendDatagram("de");
    EXPECT_EQ(Read(5), "abcde");

    // The connection's read: from the ring in pieces...
    peer.SendDatagram("12345");
    uint8_t buffer[5] = {};
    ASSERT_EQ(c.ReadData(buffer, 2, 5000), 0);
    ASSERT_EQ(c.ReadData(buffer + 2, 3, 5000), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "12345");
    // ...and one receive waits for one datagram only: a count that the
    // first of two datagrams does not reach fails, and its bytes stay.
    peer.SendDatagram("ab");
    peer.SendDatagram("cde");
    EXPECT_EQ(c.ReadData(buffer, 5, 5000), 11);
    EXPECT_EQ(c.udp.ring.Count(), 2u);
    ASSERT_EQ(c.ReadData(buffer, 5, 5000), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "abcde");
}

TEST_F(LanDatagrams, AnEmptyDatagramEndsTheWaitWithNothing) {
    peer.SendDatagram("");
    EXPECT_EQ(Read(1), "result 0");
    EXPECT_EQ(c.udp.ring.Count(), 0u);
    peer.SendDatagram("z");
    EXPECT_EQ(Read(1), "z");
}

TEST_F(LanDatagrams, OnlyTheDevicesAddressMayFeedTheRing) {
    // Another local address sends first; the wait goes on to the device's
    // datagram.
    const int intruder = test::BoundUdpSocket("127.0.0.2");
    test::SendDatagramTo(intruder, "EVIL", peer.host());
    peer.SendDatagram("GOOD");
    EXPECT_EQ(Read(4), "GOOD");
    // Alone, it is never taken: the wait ends at its limit.
    test::SendDatagramTo(intruder, "EVIL", peer.host());
    const auto start = Clock::now();
    EXPECT_EQ(Read(4, 50), "result -2");
    EXPECT_GE(MsSince(start), 50);
    EXPECT_EQ(c.udp.ring.Count(), 0u);
    close(intruder);
    // The device may answer from any of its ports.
    const int otherPort = test::BoundUdpSocket("127.0.0.1");
    test::SendDatagramTo(otherPort, "PORT", peer.host());
    EXPECT_EQ(Read(4), "PORT");
    close(otherPort);
}

TEST_F(LanDatagrams, ADatagramThatDoesNotFitIsAReceiveErrorAndLeavesTheRing) {
    const std::string kept = Pattern(1000, 5);
    peer.SendDatagram(kept);
    EXPECT_EQ(Read(1999), "result 0");
    peer.SendDatagram(Pattern(1000, 6));  // one byte more than the free space
    EXPECT_EQ(Read(1999), "result -1");
    EXPECT_EQ(c.udp.ring.Count(), 1000u);
    peer.SendDatagram(Pattern(2500, 7));  // longer than any datagram taken
    EXPECT_EQ(Read(1999), "result -1");
    const std::string fits = Pattern(999, 8);
    peer.SendDatagram(fits);
    EXPECT_EQ(Read(1999), kept + fits);

    uint8_t buffer[4];
    peer.SendDatagram(Pattern(2001, 9));
    EXPECT_EQ(c.ReadData(buffer, 4, 5000), 11);
    EXPECT_EQ(c.lastError, L"Error. Reception Error.");
}

TEST_F(LanDatagrams, TimeLimitsAndWaitingWithoutEnd) {
    auto start = Clock::now();
    EXPECT_EQ(Read(1, 40), "result -2");
    EXPECT_GE(MsSince(start), 40);
    uint8_t buffer[3];
    start = Clock::now();
    EXPECT_EQ(c.ReadData(buffer, 3, 30), 11);
    EXPECT_GE(MsSince(start), 30);

    // Past one socket wait, a read without limit still gets its datagram.
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2300));
        peer.SendDatagram("late");
    });
    EXPECT_EQ(Read(4, kNoLimitMs), "late");
    device.join();
}

// A read waiting for a datagram sleeps in the system, it does not spin.
TEST_F(LanDatagrams, WaitingForADatagramUsesNoProcessor) {
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    EXPECT_EQ(Read(1, 400), "result -2");
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const int64_t cpuMs =
        (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
    EXPECT_LT(cpuMs, 100);
}

}  // namespace
}  // namespace kv
