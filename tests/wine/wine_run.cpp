/*
 * Runs the Windows build's programs under Wine and manages the prefix state the tests rely on.
 * Every function that starts Wine or builds a path under WINEPREFIX first calls SetWineDefaults,
 * so the variables are set before use. WineComPort and UnmappedComPort both scan the prefix's
 * dosdevices folder for comN links: one claims a free number by creating the link, the other looks
 * for a number with no link. WineBuildNumber reads and writes one registry value by running Wine's
 * own reg tool through RunWine, and puts the earlier value back when it is destroyed.
 */
#include "wine_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace kv::test {
namespace {

const char kVersionKey[] = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion";

// The environment every Wine run gets unless the caller set its own: the
// prefix in the Windows build, no debug output, no .NET or HTML engine
// installers, no desktop menu entries.
void SetWineDefaults() {
    setenv("WINEPREFIX", (std::string(KV_WINDOWS_BUILD) + "/wineprefix").c_str(), 0);
    setenv("WINEDEBUG", "-all", 0);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 0);
}

std::string DosDevices() {
    // Setting the defaults first means getenv("WINEPREFIX") is never null here.
    SetWineDefaults();
    return std::string(getenv("WINEPREFIX")) + "/dosdevices/";
}

}  // namespace

std::string WindowsBuildFile(const std::string& relative) {
    return std::string(KV_WINDOWS_BUILD) + "/" + relative;
}

ProcessResult RunWine(const std::string& program, const std::vector<std::string>& args,
                      int timeoutMs) {
    SetWineDefaults();
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess(KV_WINE_PATH, all, timeoutMs);
}

StartedProcess StartWine(const std::string& program, const std::vector<std::string>& args) {
    SetWineDefaults();
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    return StartProcess(KV_WINE_PATH, all);
}

std::vector<int> UdpPortsOf(int pid) {
    // The socket inodes among the process's descriptors ...
    std::set<std::string> inodes;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    // The error_code overload means an fd folder that cannot be read, for example of a process
    // that has ended, gives no entries instead of throwing.
    for (const auto& e : std::filesystem::directory_iterator(fdDir, error)) {
        char target[128];
        // readlink writes no terminating zero, so the text is built from the returned length n; a
        // failed or empty read skips the descriptor.
        const ssize_t n = readlink(e.path().c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string link(target, static_cast<size_t>(n));
        // "socket:[4711]" becomes "4711": offset 8 skips "socket:[" and the length minus 9 also
        // drops the closing "]".
        if (link.rfind("socket:[", 0) == 0) inodes.insert(link.substr(8, link.size() - 9));
    }
    // ... and the UDP table's lines with one of them: "sl local rem st tx:rx
    // tr:tm retrnsmt uid timeout inode".
    std::vector<int> ports;
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/udp");
    std::string line;
    // The first line is the column header.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        if (inodes.count(inode) == 0) continue;
        // The local column is hex "address:port", e.g. "0100007F:1F90", so the part after the
        // colon parsed in base 16 gives 8080.
        ports.push_back(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
    return ports;
}

std::string WinePath(const std::string& linuxPath) {
    std::string path = "Z:" + linuxPath;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string LinuxLineEnds(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a '\r' directly followed by '\n' is dropped: "a\r\nb\r" becomes "a\nb\r".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

WineComPort::WineComPort(const std::string& target) {
    const std::string dir = DosDevices();
    for (int n = 60; n < 256; ++n) {
        const std::string link = dir + "com" + std::to_string(n);
        if (symlink(target.c_str(), link.c_str()) == 0) {
            link_ = link;
            name_ = "COM" + std::to_string(n);
            return;
        }
        // EEXIST means the number is taken and the next is tried; any other error stops the
        // search.
        if (errno != EEXIST) throw std::runtime_error("cannot make " + link);
    }
    throw std::runtime_error("no free Wine serial port number");
}

WineComPort::~WineComPort() {
    unlink(link_.c_str());
}

std::string UnmappedComPort() {
    const std::string dir = DosDevices();
    // The search runs down from 255, from the opposite end to WineComPort's upward search, and
    // takes the first number whose link is absent (ENOENT).
    for (int n = 255; n > 0; --n) {
        if (access((dir + "com" + std::to_string(n)).c_str(), F_OK) != 0 && errno == ENOENT) {
            return "COM" + std::to_string(n);
        }
    }
    throw std::runtime_error("every Wine serial port number is in use");
}

std::string WineBuildNumber::Current() {
    const ProcessResult r = RunWine("reg", {"query", kVersionKey, "/v", "CurrentBuildNumber"});
    std::istringstream lines(LinuxLineEnds(r.out));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, type, value;
        // reg query prints lines like "CurrentBuildNumber REG_SZ 7601", so the third word is the
        // value.
        if (words >> name >> type >> value && name == "CurrentBuildNumber") return value;
    }
    return "";
}

// The old value is read before the new one is written, so the destructor can restore it.
WineBuildNumber::WineBuildNumber(const std::string& value) : previous_(Current()) {
    const ProcessResult r = RunWine(
        "reg", {"add", kVersionKey, "/v", "CurrentBuildNumber", "/t", "REG_SZ", "/d", value, "/f"});
    if (r.exitStatus != 0) throw std::runtime_error("wine reg add failed: " + r.out + r.err);
}

WineBuildNumber::~WineBuildNumber() {
    // An empty previous value means it could not be read, so nothing is restored; the restore's
    // exit status is ignored.
    if (previous_.empty()) return;
    RunWine("reg", {"add", kVersionKey, "/v", "CurrentBuildNumber", "/t", "REG_SZ", "/d", previous_,
                    "/f"});
}

}  // namespace kv::test
