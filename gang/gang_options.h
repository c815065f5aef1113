// kv_gang's command line: kv_cmds's operation words and rules, and the
// device list, the number of devices served at once and the JSON switch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_entry.h"
#include "options.h"

namespace kv::gang {

struct GangOptions {
    cli::Options operation;            // -command, -sendfile, -getfile, -dest, -timeout, -force
    std::vector<std::wstring> device;  // every "-device" value, in order
    std::wstring devicesFile;
    std::wstring jobs;
    std::wstring json;
};

struct GangCommandLine {
    enum class Outcome { Run, Help, Error } outcome = Outcome::Run;
    std::wstring message;  // the error line when outcome is Error
    GangOptions options;
    std::vector<DeviceEntry> devices;  // "-device" values, then the file's lines
    uint32_t jobs = 0;                 // devices served at once
    bool json = false;
    bool force = false;
};

extern const wchar_t* const kGangHelpText;

// Reads the arguments after the program name, reads the device list and
// checks the options; only the first problem is reported. Operation checks
// follow kv_cmds: "-dest" is needed for transfers, "-force" is TRUE or
// FALSE.
GangCommandLine ParseGangCommandLine(const std::vector<std::wstring>& args);

// Reads a device list: one "TYPE PORT" per line; empty lines and lines
// starting with '#' are skipped. False with `message` set on a bad line or
// an unreadable file.
bool ReadDeviceFile(const std::wstring& path, std::vector<DeviceEntry>& devices,
                    std::wstring& message);

}  // namespace kv::gang
