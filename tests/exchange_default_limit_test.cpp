// An exchange with limit 0 takes intermediate ('*') frames for 60 s from
// the command, on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "deadline.h"
#include "lan_peer.h"
#include "pty_pair.h"
#include "qz_cli.h"

namespace kv {
namespace {

std::atomic<uint32_t> handTicks{0};
std::atomic<uint64_t> clockReads{0};
uint32_t HandClock() {
    ++clockReads;
    return handTicks.load();
}

class HandClockInPlace {
  public:
    HandClockInPlace() {
        handTicks = 0xFFFF0000u;  // close to the counter's wrap
        SetDeadlineTickSource(HandClock);
    }
    ~HandClockInPlace() { SetDeadlineTickSource(nullptr); }
};

// One device line, on a pty (COM) or a loopback TCP connection (LAN).
struct Device {
    virtual ~Device() = default;
    virtual int Open(CQZ_CLI& c) = 0;
    virtual std::string Read(size_t count) = 0;
    virtual void Write(const std::string& bytes) = 0;
};

struct PtyDevice : Device {
    test::PtyPair pty;
    int Open(CQZ_CLI& c) override {
        return c.OpenCommPort(L"COM", (pty.slavePathW() + L",115200").c_str());
    }
    std::string Read(size_t count) override { return pty.Read(count, 10000); }
    void Write(const std::string& bytes) override { pty.Write(bytes); }
};

struct LanDevice : Device {
    test::LanPeer peer;
    int Open(CQZ_CLI& c) override {
        const int r = c.OpenCommPort(L"LAN", peer.PortString().c_str());
        return r == 0 && peer.Accept() ? 0 : -1;
    }
    std::string Read(size_t count) override { return peer.Read(count, 10000); }
    void Write(const std::string& bytes) override { peer.Send(bytes); }
};

TEST(ExchangeDefaultLimit, IntermediateFramesAreTakenFor60Seconds) {
    const HandClockInPlace clock;
    const struct {
        uint32_t lastFrameAtMs;  // when the last '*' frame arrives
        int result;
    } cases[] = {{60000, 0}, {60001, 28}};
    for (const bool lan : {false, true}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(lan ? "LAN " : "COM ") + std::to_string(k.lastFrameAtMs));
            std::unique_ptr<Device> device;
            if (lan) {
                device = std::make_unique<LanDevice>();
            } else {
                device = std::make_unique<PtyDevice>();
            }
            CQZ_CLI c;
            ASSERT_EQ(device->Open(c), 0);
            uint8_t reply[64] = {};
            auto exchange = std::async(std::launch::async, [&] {
                return c.ExeCommand(L"#flash", reply, sizeof reply, 0);
            });
            // The exchange starts its time once its command line is out, so
            // any look at the clock after the line arrived comes from that
            // start or later; the clock stays put until there was one.
            ASSERT_EQ(device->Read(7), "#flash\n");
            const uint64_t readsBefore = clockReads;
            const uint32_t start = handTicks;
            device->Write("*\n");
            for (int i = 0; i < 1000 && clockReads == readsBefore; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_GT(clockReads, readsBefore);
            // The clock moves by less than a frame's own 10 s limit before
            // each frame, so the wait for a frame's bytes never sees its
            // limit pass; the host judges each frame after the move before it.
            for (uint32_t at = 9000; at < k.lastFrameAtMs; at += 9000) {
                handTicks = start + at;
                device->Write("busy*\n");
            }
            handTicks = start + k.lastFrameAtMs;
            device->Write("writing*\n");
            device->Write("done>\n");
            EXPECT_EQ(exchange.get(), k.result);
            if (k.result == 0) {
                EXPECT_STREQ(reinterpret_cast<char*>(reply), "done>");
            }
        }
    }
}

}  // namespace
}  // namespace kv
