// kv_comm.dll under Wine, loaded by a Windows host program
// (tests/windows/kv_comm_dll_host.c) that drives the Linux device
// simulator over a Wine serial port and over the LAN. The host program
// checks the results it sees; this test checks what reached the device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "devsim_process.h"
#include "test_files.h"
#include "wine_run.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::DevsimProcess;
using test::ProcessResult;
using test::ReadFile;
using test::RunWine;
using test::WinePath;

const std::string kHostExe = test::WindowsBuildFile("tests/windows/kv_comm_dll_host.exe");
const std::string kDll = WinePath(test::WindowsBuildFile("api/kv_comm.dll"));

size_t Count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1))
        ++n;
    return n;
}

TEST(WineDll, ExportsByNameAndOrdinal) {
    const ProcessResult r = RunWine(kHostExe, {"exports", kDll});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
}

class WineDllDevice : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Channels, WineDllDevice, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Lan" : "Com"; });

TEST_P(WineDllDevice, CommandsFilesAndHandles) {
    const bool lan = GetParam();
    DevsimProcess sim(lan ? std::vector<std::string>{"--lan", "127.0.0.1:0"}
                          : std::vector<std::string>{"--serial"},
                      /*withWireLog=*/true);
    std::unique_ptr<test::WineComPort> com;
    if (!lan) com = std::make_unique<test::WineComPort>(sim.ptyPath());
    char pattern[] = "/tmp/kv-wine-dll-XXXXXX";
    const fs::path folder = mkdtemp(pattern);

    const ProcessResult r =
        RunWine(kHostExe, {"device", kDll, lan ? "LAN" : "COM",
                           lan ? sim.lanAddress() : com->name() + ",115200", WinePath(folder)});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;

    // The non-ASCII letter (U+00E4) is one byte 0xE4 on the wire, from the
    // narrow and from the wide command, and in the device file names.
    const std::string wire = DevsimProcess::HostBytes(sim.wireLogPath(), lan ? "tcp" : "serial");
    EXPECT_EQ(Count(wire, "#echo \xe4\n"), 2u);
    const fs::path store = sim.storeDir();
    EXPECT_EQ(ReadFile(store / "images" /
                       "w\xe4"
                       "de.bin")
                  .size(),
              3000u);
    EXPECT_EQ(ReadFile(store / "images" / "n\xe4rr.bin").size(), 5000u);
    std::string buffer;
    for (size_t i = 0; i < 3000; ++i) buffer.push_back(static_cast<char>(i % 253));
    EXPECT_TRUE(ReadFile(store / "images" / "buf.bin") == buffer) << "the stored buffer differs";
    if (lan) {
        // Each transfer starts with its preamble datagram: 00 02 before a
        // file or the buffer is sent (three times), 00 01 before a file is
        // received (twice, and once for the missing file).
        std::istringstream log(ReadFile(sim.wireLogPath()));
        size_t sendPreambles = 0, receivePreambles = 0;
        for (std::string line; std::getline(log, line);) {
            sendPreambles += line == "udp 0002" ? 1 : 0;
            receivePreambles += line == "udp 0001" ? 1 : 0;
        }
        EXPECT_EQ(sendPreambles, 3u);
        EXPECT_EQ(receivePreambles, 2u);
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace kv
