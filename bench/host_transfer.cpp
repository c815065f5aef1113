/*
 * Times the host's block protocol engine alone, over COM, USB or LAN to a kv_devsim. The run can
 * optionally pass through a pty pair that a relay thread joins to the simulator's pty. The
 * simulator is started with a fresh store, and the file is hard-linked there when the device is
 * the sender. The "#fs" command sets up the device side, and only RunEngine is timed. The final
 * ping lets the device put the file in place before the simulator is stopped and the copy that
 * arrived is compared with the source.
 */
#include "host_transfer.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "bench_files.h"
#include "devsim_process.h"
#include "os.h"
#include "pty_relay.h"
#include "qz_cli.h"

namespace kv::bench {
namespace {

constexpr int32_t kReplyBytes = 256;
const uint8_t kLanSendPreamble[2] = {0x00, 0x02};
const uint8_t kLanReceivePreamble[2] = {0x00, 0x01};
// The device's name of the file; its folder exists below the store.
constexpr const wchar_t* kDevicePath = L"\\bench\\data.bin";
constexpr const char* kStoreFolder = "bench";
constexpr const char* kStoreName = "data.bin";

std::vector<std::string> DevsimArgs(const HostTransfer& t) {
    // LAN simulators bind port 0 on loopback and report the port they got. Serial ones take a line
    // rate only when one is set.
    if (t.link == HostTransfer::Link::Lan) return {"--lan", "127.0.0.1:0"};
    std::vector<std::string> args{"--serial"};
    if (t.lineRateBaud != 0) {
        args.insert(args.end(), {"--line-rate", std::to_string(t.lineRateBaud)});
    }
    return args;
}

int Open(CQZ_CLI& c, const HostTransfer& t, const std::string& where) {
    const std::wstring port = ToWide(where);
    switch (t.link) {
        case HostTransfer::Link::Com:
            // Only COM ports get ",115200" appended to the pty path; USB and LAN use the address
            // as it stands.
            return c.OpenCommPort(L"COM", (port + L",115200").c_str());
        case HostTransfer::Link::Usb:
            return c.OpenCommPort(L"USB", port.c_str());
        case HostTransfer::Link::Lan:
            return c.OpenCommPort(L"LAN", port.c_str());
    }
    // Returns -1 for a link value outside the three cases, which RunHostTransfer treats as a
    // failed open.
    return -1;
}

// The host's end of a relayed line: a pty pair of its own whose master a
// relay thread joins to the simulator's pty, as the lrzsz rows join sb's
// pty to rb's.
class RelayedLine {
  public:
    // The relay is stopped before its descriptors are closed, so its thread never works on closed
    // descriptors.
    ~RelayedLine() {
        if (relay_) relay_->Stop();
        for (int fd : {master_, slave_, line_}) {
            if (fd >= 0) close(fd);
        }
    }

    // Empty `error` when the relay runs; then slavePath() is the host's port.
    void Start(const std::string& simulatorPty, std::string& error) {
        termios raw{};
        cfmakeraw(&raw);
        char name[256] = {};
        // line_ is the simulator's pty. The new pair is opened raw, so the host's side does no
        // line editing or translation.
        line_ = open(simulatorPty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (line_ < 0 || openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
            error = "cannot open the relayed ptys";
            return;
        }
        // openpty takes no close-on-exec flag, so it is set afterwards and child processes do not
        // inherit the pair.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        slavePath_ = name;
        test::PtyRelay::EnablePacketMode(master_);
        relay_ = std::make_unique<test::PtyRelay>(line_, master_, test::PtyRelay::Habit::Plain,
                                                  test::PtyRelay::Hooks{});
        if (!relay_->Start()) error = "cannot start the relay";
    }
    const std::string& slavePath() const { return slavePath_; }

  private:
    int line_ = -1;
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::unique_ptr<test::PtyRelay> relay_;
};

// The "#fs" command; true when the device accepted it.
bool Command(CQZ_CLI& c, const HostTransfer& t) {
    const std::wstring protocol =
        t.protocol == HostTransfer::Protocol::Ymodem ? L"ymodem" : L"direct01";
    const std::wstring line = std::wstring(L"#fs -o ") + (t.send ? L"send" : L"receive") + L" -f " +
                              kDevicePath + L" -p " + protocol;
    uint8_t reply[kReplyBytes] = {};
    if (c.ExeCommand(line, reply, kReplyBytes, 0) != 0) return false;
    const std::string text(reinterpret_cast<const char*>(reply));
    // The device accepted the command when its reply ends with its '>' prompt. An empty reply
    // counts as a refusal.
    return !text.empty() && text.back() == '>';
}

// The block protocol alone, with what SendFile and ReceiveFile set up.
int RunEngine(CQZ_CLI& c, const HostTransfer& t) {
    const bool ymodem = t.protocol == HostTransfer::Protocol::Ymodem;
    if (ymodem && t.link == HostTransfer::Link::Lan) {
        // YMODEM over the LAN starts with a two-byte preamble chosen by direction, which precedes
        // the protocol's own bytes.
        c.WriteData(t.send ? kLanSendPreamble : kLanReceivePreamble, 2);
    }
    if (t.send) return ymodem ? c.YmodemSend() : c.Direct01Send();
    return ymodem ? c.YmodemReceive() : c.Direct01Receive();
}

}  // namespace

void RunHostTransfer(const BenchSetup& setup, const HostTransfer& t, const std::string& sourceFile,
                     uint64_t bytes, Result& result) {
    namespace fs = std::filesystem;
    result.size = result.bytes = bytes;
    const std::string dir = MakeDir(setup.workDir, "host");
    const std::string store = dir + "/store";
    const std::string deviceFile = store + "/" + kStoreFolder + "/" + kStoreName;
    const std::string localFile = dir + "/received.bin";
    fs::create_directories(store + "/" + kStoreFolder);
    // When the device sends, the source is hard-linked into the store as the device's file. When
    // the host sends, the device writes that file itself.
    if (!t.send) fs::create_hard_link(sourceFile, deviceFile);

    std::vector<std::string> args = DevsimArgs(t);
    args.insert(args.end(), {"--store", store});
    std::unique_ptr<test::DevsimProcess> sim;
    try {
        sim = std::make_unique<test::DevsimProcess>(setup.devsimPath, args, dir + "/devsim.log");
    } catch (const std::exception& e) {
        result.failure = e.what();
        return;
    }
    // "/dev/pts/N" in serial mode, "127.0.0.1:PORT" on the LAN.
    const std::string where = sim->isLan() ? sim->lanAddress() : sim->ptyPath();
    std::string error;
    RelayedLine relayed;
    if (t.relayed) {
        relayed.Start(where, error);
        if (!error.empty()) {
            result.failure = error;
            return;
        }
    }
    {
        CQZ_CLI c;
        const std::string port = t.relayed ? relayed.slavePath() : where;
        if (Open(c, t, port) != 0) {
            result.failure = "cannot open " + port;
            return;
        }
        if (!Command(c, t)) {
            result.failure = "the device refused the command";
            return;
        }
        const bool opened = t.send
                                ? c.file.OpenRead(ToWide(sourceFile), CLocalFile::Share::DenyWrite)
                                : c.file.Create(ToWide(localFile));
        if (!opened) {
            result.failure = "cannot open the local file";
            return;
        }
        // The engine moves data to or from the opened local file, with no progress callback. A
        // sent file's size is cast to 32 bits.
        c.toMemory = 0;
        c.doneSize = 0;
        c.progress = nullptr;
        if (t.send) {
            c.totalSize = static_cast<uint32_t>(bytes);
            c.fileName = ToWide(kStoreName);
        }

        // Process CPU time includes the relay thread when the line is relayed, not only the
        // engine.
        const double cpu0 = ProcessCpuSeconds();
        const double t0 = NowSeconds();
        const int code = RunEngine(c, t);
        result.seconds = NowSeconds() - t0;
        result.hostCpu = ProcessCpuSeconds() - cpu0;
        c.file.Close();
        if (code != 0) {
            result.failure = "result code " + std::to_string(code);
            return;
        }
        // As SendFile and ReceiveFile do: the device is asked whether it
        // is still there, so it has put the file in place.
        uint8_t reply[kReplyBytes] = {};
        c.ExeCommand(L"#status -o ping", reply, kReplyBytes, 0);
        c.CloseCommPort();
    }
    sim->Stop();
    result.peerCpu = sim->cpuSeconds();
    // A send is checked in the simulator's store and a receive in the local file. The folder is
    // removed whether or not the bytes matched.
    const std::string& arrived = t.send ? deviceFile : localFile;
    result.ok = SameContent(sourceFile, arrived);
    if (!result.ok) result.failure = "the bytes arrived changed";
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace kv::bench
