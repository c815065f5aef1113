// The Windows primitives on real objects: files with share modes, loopback
// sockets, the stop request, the thread's ANSI code page and the rule that
// decides on the acknowledgement request.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cwchar>
#include <future>
#include <string>
#include <thread>

#include "ack_request_rule.h"
#include "net_socket.h"
#include "os.h"
#include "path.h"
#include "serial_port.h"
#include "stop_request.h"
#include "windows_api.h"

#include <mstcpip.h>

namespace kv {
namespace {

// A file name in the system's temporary folder, removed at the end.
class TempPath {
  public:
    // Builds the name from the temporary folder, which ends in a backslash, then the prefix, then
    // the process id, so test processes running at once use different files. For example,
    // L"kv-share-" in process 4120 gives "<temp>kv-share-4120". The DeleteFileW call removes any
    // leftover from an earlier run, so each test starts without the file.
    explicit TempPath(const wchar_t* name) {
        wchar_t folder[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, folder);
        path_ = std::wstring(folder) + name + std::to_wstring(GetCurrentProcessId());
        DeleteFileW(path_.c_str());
    }
    // Deletes the file when the object goes out of scope. The result is not checked, so a file
    // that is already gone causes no failure.
    ~TempPath() { DeleteFileW(path_.c_str()); }
    const std::wstring& operator()() const { return path_; }

  private:
    std::wstring path_;
};

// ASSERT_TRUE inside a void helper returns from this helper only. The calling test goes on, and
// its own later checks report the damage.
void WriteFileText(const std::wstring& path, const std::string& text) {
    CLocalFile file;
    ASSERT_TRUE(file.Create(path));
    ASSERT_TRUE(file.Write(text.data(), static_cast<uint32_t>(text.size())));
}

// An open failure returns the marker "<unreadable>" instead of failing, so the caller's string
// comparison fails and shows the marker. A zero-length file gives an empty string. The result of
// Read is not checked.
std::string ReadFileText(const std::wstring& path) {
    CLocalFile file;
    if (!file.OpenRead(path, CLocalFile::Share::DenyWrite)) return "<unreadable>";
    std::string text(static_cast<size_t>(file.Length()), '\0');
    file.Read(text.data(), static_cast<uint32_t>(text.size()));
    return text;
}

// The expected bytes are those of code page 1252, so any other ANSI code page skips the test
// instead of failing it.
TEST(Win32Text, ThreadAnsiCodePageBothWays) {
    if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << GetACP();
    // In code page 1252, U+00E9 is byte 0xE9 and the euro sign U+20AC is byte 0x80, so both
    // directions must give the same pair.
    EXPECT_EQ(ToNarrow(L"caf\u00e9 \u20ac"), "caf\xe9 \x80");
    EXPECT_EQ(ToWide("caf\xe9 \x80"), L"caf\u00e9 \u20ac");
    // The embedded zero survives, so the conversion goes by the string's length and not by a
    // terminating zero.
    EXPECT_EQ(ToWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
    // A character the code page lacks has no byte of its own.
    EXPECT_EQ(ToNarrow(L"\u0416").size(), 1u);
    // Empty input converts to empty output in both directions and is not treated as a failure.
    EXPECT_EQ(ToNarrow(L""), "");
    EXPECT_EQ(ToWide(""), L"");
}

TEST(Win32Paths, NativeStyleAndPortNames) {
    EXPECT_EQ(NativePathStyle(), PathStyle::Windows);
    PathParts parts;
    ASSERT_TRUE(SplitPath(L"C:\\data\\pkg.QZP", parts));
    EXPECT_EQ(parts.drive, L"C:");
    std::wstring joined;
    // The extension part carries its own dot, and the folder part carries its leading backslash.
    ASSERT_TRUE(JoinLocalPath({L"C:", L"\\out", L"pkg", L".QZP"}, joined));
    EXPECT_EQ(joined, L"C:\\out\\pkg.QZP");
    // The device-namespace prefix is added for every port. This includes COM12, since names above
    // COM9 open only through that prefix.
    EXPECT_EQ(SerialDevicePath(L"COM3"), L"\\\\.\\COM3");
    EXPECT_EQ(SerialDevicePath(L"COM12"), L"\\\\.\\COM12");
}

TEST(Win32Serial, AMissingPortFailsWithTheSystemsError) {
    // COM219 is taken to be absent. The failed open must leave a nonzero system error for the
    // caller to report.
    EXPECT_EQ(SerialOpen(L"COM219"), kNoHandle);
    EXPECT_NE(LastOsError(), 0);
}

TEST(Win32LocalFile, ShareModes) {
    const TempPath path(L"kv-share-");
    WriteFileText(path(), "content");
    CLocalFile reader;
    ASSERT_TRUE(reader.OpenRead(path(), CLocalFile::Share::DenyWrite));
    EXPECT_EQ(reader.Length(), 7);
    // Readers that deny writers let other such readers in, no writer and no
    // exclusive user.
    CLocalFile second;
    // Two DenyWrite readers share the file. An Exclusive open, a Create and TargetIsFree all fail
    // while either reader holds it.
    EXPECT_TRUE(second.OpenRead(path(), CLocalFile::Share::DenyWrite));
    second.Close();
    CLocalFile other;
    EXPECT_FALSE(other.OpenRead(path(), CLocalFile::Share::Exclusive));
    EXPECT_FALSE(other.Create(path()));
    EXPECT_FALSE(TargetIsFree(path()));
    reader.Close();
    // The refused create did not truncate the file.
    EXPECT_EQ(ReadFileText(path()), "content");
    EXPECT_TRUE(TargetIsFree(path()));
    ASSERT_TRUE(other.OpenRead(path(), CLocalFile::Share::Exclusive));
    EXPECT_FALSE(reader.OpenRead(path(), CLocalFile::Share::DenyWrite));
}

TEST(Win32LocalFile, FoldersAndDevicesAreNotFiles) {
    wchar_t folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, folder);
    CLocalFile file;
    // A folder and the NUL device are refused as files, and the refusal leaves the object closed.
    // A name that does not exist counts as free.
    EXPECT_FALSE(file.OpenRead(folder, CLocalFile::Share::DenyWrite));
    EXPECT_FALSE(TargetIsFree(folder));
    EXPECT_FALSE(file.OpenRead(L"NUL", CLocalFile::Share::DenyWrite));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(TargetIsFree(std::wstring(folder) + L"kv-no-such-file.bin"));
}

TEST(Win32LocalFile, TemporaryFileTakesTheTargetsPlace) {
    const TempPath target(L"kv-target-");
    WriteFileText(target(), "old");
    CLocalFile temporary;
    ASSERT_TRUE(temporary.CreateTemporaryFor(target()));
    const std::wstring temporaryPath = temporary.Path();
    EXPECT_NE(temporaryPath, target());
    // rfind with position 0 checks that the temporary path starts with the target's folder,
    // meaning everything up to and including its last backslash.
    EXPECT_EQ(temporaryPath.rfind(target().substr(0, target().find_last_of(L'\\') + 1), 0), 0u)
        << "made in the target's folder";
    // The temporary file is hidden while it is being written.
    EXPECT_NE(GetFileAttributesW(temporaryPath.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    ASSERT_TRUE(temporary.Write("new", 3));
    ASSERT_TRUE(temporary.Sync());
    temporary.Close();
    ASSERT_TRUE(ReplaceFile(temporaryPath, target()));
    EXPECT_EQ(ReadFileText(target()), "new");
    // After ReplaceFile the target is not hidden, and the temporary name no longer exists.
    EXPECT_EQ(GetFileAttributesW(target().c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(GetFileAttributesW(temporaryPath.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(RemoveFile(target()));
    // The second RemoveFile fails because the file is already gone.
    EXPECT_FALSE(RemoveFile(target()));
}

TEST(Win32AckRequest, BuildNumberRule) {
    const struct {
        const wchar_t* build;
        bool request;
    } cases[] = {
        {nullptr, true},  // key or value missing, or longer than the buffer
        {L"7601", false},                 {L"9999", false},  {L"0", false},
        {L"10000", true},                 {L"19045", true},  {L"22631", true},
        {L"99999999999999999999", true},  // out of range: a conversion error
    };
    for (const auto& k : cases) {
        // A null pointer stands for no value at all. The rule asks for the acknowledgement below
        // build 10000 never, and from 10000 on, or on any unreadable or unconvertible value,
        // always. For example, "9999" gives false and "10000" gives true.
        EXPECT_EQ(AckRequestWanted(k.build), k.request) << (k.build ? "value" : "none");
    }
}

// A listening loopback socket for the channel primitives to connect to.
class Listener {
  public:
    Listener() {
        NetStart();
        // The value-initialized sin_port of 0 lets the system choose a free port, which
        // getsockname then reads back. The backlog is 1 because each test accepts at most one
        // connection.
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(socket_, 1);
    }
    ~Listener() { closesocket(socket_); }
    uint16_t Port() const { return port_; }
    // Blocks until a connection is queued.
    SOCKET Accept() { return accept(socket_, nullptr, nullptr); }

  private:
    SOCKET socket_ = INVALID_SOCKET;
    uint16_t port_ = 0;
};

uint32_t Loopback() {
    uint32_t address = 0;
    // ResolveHostIPv4 returns the address in network byte order, the same order that the connect
    // and send calls receive it in.
    EXPECT_TRUE(ResolveHostIPv4(L"127.0.0.1", address));
    return address;
}

TEST(Win32Sockets, ResolvesDottedAddressesAndRefusesNonsense) {
    ASSERT_TRUE(NetStart());
    uint32_t address = 0;
    ASSERT_TRUE(ResolveHostIPv4(L"192.168.1.10", address));
    EXPECT_EQ(address, htonl(0xC0A8010A));
    EXPECT_FALSE(ResolveHostIPv4(L"", address));
}

TEST(Win32Sockets, TcpConnectSendReceiveAndClose) {
    Listener listener;
    const NativeHandle tcp = TcpStartConnect(Loopback(), listener.Port());
    ASSERT_NE(tcp, kNoHandle);
    IoWait w = IoWait::NotYet;
    // Retries while the wait reports NotYet, up to 10 waits of 2000 ms each.
    for (int i = 0; i < 10 && w == IoWait::NotYet; ++i)
        w = NetWait(tcp, NetEvent::Writable, 2000);
    ASSERT_EQ(w, IoWait::Ready);
    // A writable socket shows only that the connect finished. TcpConnectResult reads whether it
    // succeeded.
    ASSERT_TRUE(TcpConnectResult(tcp));
    EXPECT_TRUE(TcpTune(tcp));  // the registry rule decides; Wine reports build 7601
    const SOCKET peer = listener.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);

    char buffer[16] = {};
    EXPECT_EQ(NetReceive(tcp, buffer, sizeof buffer, 0), kNetWouldBlock);
    EXPECT_EQ(NetWait(tcp, NetEvent::Readable, 50), IoWait::NotYet);
    EXPECT_EQ(NetSend(tcp, "ping\n", 5), 5);
    ASSERT_EQ(recv(peer, buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "ping\n");
    send(peer, ">\n", 2, 0);
    ASSERT_EQ(NetWait(tcp, NetEvent::Readable, 5000), IoWait::Ready);
    EXPECT_EQ(NetReceive(tcp, buffer, sizeof buffer, 0), 2);
    closesocket(peer);
    ASSERT_EQ(NetWait(tcp, NetEvent::Readable, 5000), IoWait::Ready);
    // After the peer closes, the socket turns readable and the receive returns 0.
    EXPECT_EQ(NetReceive(tcp, buffer, sizeof buffer, 0), 0) << "the peer closed";
    NetClose(tcp);
}

TEST(Win32Sockets, RefusedConnectFails) {
    uint16_t port = 0;
    {
        // The listener closes at the end of this block, leaving a port that nothing listens on.
        Listener gone;
        port = gone.Port();
    }
    const NativeHandle tcp = TcpStartConnect(Loopback(), port);
    if (tcp == kNoHandle) return;  // refused at once
    IoWait w = IoWait::NotYet;
    for (int i = 0; i < 10 && w == IoWait::NotYet; ++i)
        w = NetWait(tcp, NetEvent::Writable, 2000);
    // A refused connect shows up either as a Failed wait or as a Ready wait whose connect result
    // is false.
    EXPECT_TRUE(w == IoWait::Failed || (w == IoWait::Ready && !TcpConnectResult(tcp)));
    NetClose(tcp);
}

TEST(Win32Sockets, DatagramsWholeAndOversized) {
    ASSERT_TRUE(NetStart());
    const NativeHandle a = UdpOpen();
    const NativeHandle b = UdpOpen();
    ASSERT_NE(a, kNoHandle);
    ASSERT_NE(b, kNoHandle);
    sockaddr_in bAddress{};
    int length = sizeof bAddress;
    getsockname(static_cast<SOCKET>(b), reinterpret_cast<sockaddr*>(&bAddress), &length);
    const uint16_t bPort = ntohs(bAddress.sin_port);
    char buffer[8] = {};
    uint32_t from = 0;
    // Nothing has been sent yet, so the receive must not block and reports kNetWouldBlock.
    EXPECT_EQ(UdpReceiveFrom(b, buffer, sizeof buffer, from), kNetWouldBlock);
    ASSERT_EQ(UdpSendTo(a, Loopback(), bPort, "abc", 3), 3);
    ASSERT_EQ(NetWait(b, NetEvent::Readable, 5000), IoWait::Ready);
    EXPECT_EQ(UdpReceiveFrom(b, buffer, sizeof buffer, from), 3);
    EXPECT_EQ(from, Loopback());
    // Too long for the buffer: reported as longer than the capacity.
    ASSERT_EQ(UdpSendTo(a, Loopback(), bPort, "0123456789", 10), 10);
    ASSERT_EQ(NetWait(b, NetEvent::Readable, 5000), IoWait::Ready);
    // A 10-byte datagram into the 8-byte buffer returns a count above 8, which tells the caller
    // the datagram was cut.
    EXPECT_GT(UdpReceiveFrom(b, buffer, sizeof buffer, from), static_cast<int>(sizeof buffer));
    // A datagram to a closed port leaves the sender's next receive alone.
    NetClose(b);
    EXPECT_EQ(UdpSendTo(a, Loopback(), bPort, "x", 1), 1);
    // Sending to b's closed port must put no error on a, such as a connection reset. a's next wait
    // times out, and its next receive still reports kNetWouldBlock.
    EXPECT_EQ(NetWait(a, NetEvent::Readable, 200), IoWait::NotYet);
    EXPECT_EQ(UdpReceiveFrom(a, buffer, sizeof buffer, from), kNetWouldBlock);
    NetClose(a);
}

// Sets "CurrentBuildNumber" for the life of the object, then puts the
// value found before back.
class BuildNumberOverride {
  public:
    // The first call opens the key under HKEY_LOCAL_MACHINE and saves the earlier value. Later
    // calls only write. If the open fails, key_ stays null and every call returns false.
    bool Set(const wchar_t* build) {
        if (key_ == nullptr) {
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                              &key_) != ERROR_SUCCESS) {
                key_ = nullptr;
                return false;
            }
            // The query may fill at most 126 of the 128 bytes in saved_. The last,
            // zero-initialized character therefore stays zero, and the saved text is terminated
            // even when the stored value has no terminator.
            DWORD bytes = sizeof saved_ - sizeof(wchar_t);
            had_ = RegQueryValueExW(key_, kValue, nullptr, nullptr,
                                    reinterpret_cast<BYTE*>(saved_), &bytes) == ERROR_SUCCESS;
        }
        return Write(build);
    }
    // Puts back the saved value, or deletes the value if none was read. Does nothing if the key
    // was never opened.
    ~BuildNumberOverride() {
        if (key_ == nullptr) return;
        if (had_) {
            Write(saved_);
        } else {
            RegDeleteValueW(key_, kValue);
        }
        RegCloseKey(key_);
    }

  private:
    bool Write(const wchar_t* text) {
        // The byte count includes the terminating zero of the REG_SZ text. For example, "19045" is
        // 6 characters times 2, which is 12 bytes.
        const DWORD bytes = static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
        return RegSetValueExW(key_, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                              bytes) == ERROR_SUCCESS;
    }
    static constexpr const wchar_t* kKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    static constexpr const wchar_t* kValue = L"CurrentBuildNumber";
    HKEY key_ = nullptr;
    bool had_ = false;
    wchar_t saved_[64] = {};
};

// A connected loopback TCP socket of the channel primitives.
NativeHandle ConnectedSocket(Listener& listener) {
    // Makes a single wait of up to 5000 ms. A handle that fails to connect is closed and reported
    // as kNoHandle.
    const NativeHandle tcp = TcpStartConnect(Loopback(), listener.Port());
    if (tcp == kNoHandle || NetWait(tcp, NetEvent::Writable, 5000) != IoWait::Ready ||
        !TcpConnectResult(tcp)) {
        NetClose(tcp);
        return kNoHandle;
    }
    return tcp;
}

// Below build 10000 the acknowledgement request is skipped; from 10000 on
// it is made, and its refusal (Wine refuses it) fails the tuning.
TEST(Win32AckRequest, TuningFollowsTheRegistryRule) {
    Listener listener;
    BuildNumberOverride build;
    // Build 7601 is below 10000, so tuning skips the request and must succeed.
    if (!build.Set(L"7601")) GTEST_SKIP() << "the version key cannot be written here";
    NativeHandle tcp = ConnectedSocket(listener);
    ASSERT_NE(tcp, kNoHandle);
    EXPECT_TRUE(TcpTune(tcp));
    NetClose(tcp);

    ASSERT_TRUE(build.Set(L"19045"));
    tcp = ConnectedSocket(listener);
    ASSERT_NE(tcp, kNoHandle);
    DWORD frequency = 1;
    DWORD returned = 0;
    // The test sends the same SIO_TCP_SET_ACK_FREQUENCY request with a frequency of 1 itself.
    // TcpTune must then succeed exactly when the system accepts that request.
    const bool accepted = WSAIoctl(static_cast<SOCKET>(tcp), SIO_TCP_SET_ACK_FREQUENCY, &frequency,
                                   sizeof frequency, nullptr, 0, &returned, nullptr, nullptr) == 0;
    EXPECT_EQ(TcpTune(tcp), accepted);
    NetClose(tcp);
}

TEST(Win32StopRequest, EndsAWaitAlreadyBlockedAndAPause) {
    // Stop requests are prepared before any wait that is meant to observe them.
    ASSERT_TRUE(PrepareStopRequests());
    Listener listener;
    const NativeHandle tcp = TcpStartConnect(Loopback(), listener.Port());
    ASSERT_NE(tcp, kNoHandle);
    ASSERT_EQ(NetWait(tcp, NetEvent::Writable, 5000), IoWait::Ready);
    // Nothing will arrive: only the stop ends this wait.
    auto waiting = std::async(std::launch::async, [&] {
        return NetWait(tcp, NetEvent::Readable, -1);
    });
    // The 100 ms sleep lets the other thread reach its endless wait before the stop is requested.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RequestStop();
    // Waits at most 10 seconds for the blocked wait to end.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), IoWait::Stopped);
    // A request made before a wait or a pause ends it at once.
    EXPECT_EQ(NetWait(tcp, NetEvent::Readable, -1), IoWait::Stopped);
    // With a stop still pending, a 60-second pause must end in well under 30 seconds. Unsigned
    // subtraction of tick counts stays correct even if the counter wraps.
    const uint32_t before = TickCount();
    SleepMs(60000);
    EXPECT_LT(TickCount() - before, 30000u);
    // Waits that do not observe stops, and all waits after a clear, run
    // normally again.
    EXPECT_EQ(NetWait(tcp, NetEvent::Readable, 20, false), IoWait::NotYet);
    // Clearing the request returns later waits to normal timeouts.
    ClearStopRequest();
    EXPECT_FALSE(StopRequested());
    EXPECT_EQ(NetWait(tcp, NetEvent::Readable, 20), IoWait::NotYet);
    NetClose(tcp);
}

}  // namespace
}  // namespace kv
