/*
 * Turns kv_gang's arguments into a GangCommandLine. Each option word is mapped to the string it
 * fills. Devices come from "-device" values and then from a device file, and two entries with the
 * same folder name are rejected. Jobs, "-json" and the transfer options are then checked. Parsing
 * stops at the first problem, returning an "Error. ..." line that ends in a newline.
 */
#include "gang_options.h"

#include <fstream>
#include <set>

#include "os.h"
#include "text_compare.h"

namespace kv::gang {
namespace {

// Returns the string that an option word's value is written into, or null for an unknown word. The
// six operation words reach cli::Options through member pointers. Each "-device" call appends a
// new empty entry.
std::wstring* OptionValue(GangOptions& o, std::wstring_view word) {
    const struct {
        const wchar_t* word;
        std::wstring cli::Options::*value;
    } kOperationWords[] = {
        {L"-command", &cli::Options::command}, {L"-sendfile", &cli::Options::sendFile},
        {L"-getfile", &cli::Options::getFile}, {L"-dest", &cli::Options::dest},
        {L"-timeout", &cli::Options::timeout}, {L"-force", &cli::Options::force}};
    for (const auto& w : kOperationWords) {
        if (EqualsNoCase(word, w.word)) return &(o.operation.*(w.value));
    }
    if (EqualsNoCase(word, L"-devices")) return &o.devicesFile;
    if (EqualsNoCase(word, L"-jobs")) return &o.jobs;
    if (EqualsNoCase(word, L"-json")) return &o.json;
    if (EqualsNoCase(word, L"-device")) {
        o.device.emplace_back();
        return &o.device.back();
    }
    return nullptr;
}

GangCommandLine Fail(std::wstring message) {
    GangCommandLine r;
    r.outcome = GangCommandLine::Outcome::Error;
    r.message = std::move(message);
    return r;
}

// A positive decimal number of at most 6 digits; 0 when the text is not one.
uint32_t ReadJobs(const std::wstring& text) {
    // At most 6 digits keeps the value below 10^6, so it cannot overflow. "12" gives 12. "1a" and
    // "0" give 0, which the caller rejects.
    if (text.empty() || text.size() > 6) return 0;
    uint32_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return 0;
        value = value * 10 + static_cast<uint32_t>(c - L'0');
    }
    return value;
}

}  // namespace

const wchar_t* const kGangHelpText =
    L"KV ZELTA gang utility: one operation on many devices at once\n"
    L"\n"
    L"-device:\tA device: \"LAN 192.168.1.10:2101\", \"USB /dev/ttyACM0\", "
    L"\"COM /dev/ttyS4,115200\" (repeatable)\n"
    L"-devices:\tA file with one device per line, in the same form\n"
    L"-jobs:\t\tHow many devices are served at once (optional, all by default)\n"
    L"-json:\t\tTRUE: one JSON object per device and line instead of the table (optional)\n"
    L"-command:\tSend a command string\n"
    L"-sendfile:\tSend file from host to programmer\n"
    L"-getfile:\tReceive file from programmer to host, into DEST/<device>/\n"
    L"-dest:\t\tDestination pathname\n"
    L"-timeout:\tTime (in milliseconds) before the command times out (optional, 60000 by "
    L"default)\n"
    L"-force:\t\tForce the file transfer (optional, false by default)\n"
    L"\n"
    L"Exit status: 0 when every device succeeded, 2 otherwise.\n"
    L"\n"
    L"Examples:\n"
    L"kv_gang -devices floor.txt -command \"#status -o ping\"\n"
    L"kv_gang -device \"LAN 192.168.1.10:2101\" -device \"LAN 192.168.1.11:2101\" -sendfile "
    L"test.bin -dest \"\\images\"\n"
    L"kv_gang -devices floor.txt -jobs 8 -json TRUE -getfile \"\\images\\test.bin\" -dest "
    L"fetched\n";

bool ReadDeviceFile(const std::wstring& path, std::vector<DeviceEntry>& devices,
                    std::wstring& message) {
    std::ifstream in(ToNarrow(path), std::ios::binary);
    if (!in) {
        message = L"Error. The device list *" + path + L"* cannot be read\n";
        return false;
    }
    std::string line;
    // The number counts every line, skipped ones included, so the error names the line as it
    // appears in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        // Drops the CR of CRLF line endings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        // Lines of only spaces and tabs are skipped. So are lines whose first non-blank character
        // is '#'.
        if (first == std::string::npos || line[first] == '#') continue;
        DeviceEntry entry;
        if (!ParseDeviceEntry(ToWide(line), entry)) {
            message = L"Error. Line " + std::to_wstring(number) + L" of *" + path + L"*: the *" +
                      ToWide(line) + L"* device is invalid\n";
            return false;
        }
        devices.push_back(entry);
    }
    // Reaching the end of the file sets eof and fail but not bad, so only a real read error fails
    // here.
    if (in.bad()) {
        message = L"Error. The device list *" + path + L"* cannot be read\n";
        return false;
    }
    return true;
}

GangCommandLine ParseGangCommandLine(const std::vector<std::wstring>& args) {
    GangCommandLine r;
    GangOptions& o = r.options;
    for (size_t i = 0; i < args.size(); ++i) {
        // "-help" is seen only where an option word is expected. After an option word it is taken
        // as that option's value.
        if (EqualsNoCase(args[i], L"-help")) {
            r.outcome = GangCommandLine::Outcome::Help;
            return r;
        }
        // An option word as the last argument has no value. Because the && evaluates the size test
        // first, OptionValue runs here only in that case, so "-device" appends just one entry per
        // value.
        if (i + 1 >= args.size() && OptionValue(o, args[i]) != nullptr)
            return Fail(L"Error. Missing parameter\n");
        // The next argument is taken as the value whatever it is, even a word starting with '-'. A
        // repeated single option keeps its last value.
        std::wstring* value = OptionValue(o, args[i]);
        if (value == nullptr) return Fail(L"Error. The *" + args[i] + L"* command is invalid\n");
        *value = args[++i];
    }
    // An empty "-device" value counts as absent, as any empty option does.
    for (const std::wstring& text : o.device) {
        if (text.empty()) continue;
        DeviceEntry entry;
        if (!ParseDeviceEntry(text, entry))
            return Fail(L"Error. The *" + text + L"* device is invalid\n");
        r.devices.push_back(entry);
    }
    // File entries follow the "-device" ones.
    if (!o.devicesFile.empty()) {
        std::wstring message;
        if (!ReadDeviceFile(o.devicesFile, r.devices, message)) return Fail(message);
    }
    if (r.devices.empty()) return Fail(L"Error. The '-device' parameter is missing\n");
    std::set<std::wstring> seen;
    for (const DeviceEntry& d : r.devices) {
        // Duplicates are found by folder name, so two entries that would share a fetch folder
        // clash. For example, "COM /dev/ttyS4,9600" and "com /dev/ttyS4,115200" both give
        // "COM_dev_ttyS4".
        if (!seen.insert(d.FolderName()).second)
            return Fail(L"Error. The *" + d.Label() + L"* device is listed twice\n");
    }

    // By default every device runs at once. A larger "-jobs" is capped: 3 devices with "-jobs 8"
    // gives 3.
    r.jobs = static_cast<uint32_t>(r.devices.size());
    if (!o.jobs.empty()) {
        const uint32_t jobs = ReadJobs(o.jobs);
        if (jobs == 0) return Fail(L"Error. Invalid Jobs parameter\n");
        r.jobs = std::min<uint32_t>(jobs, r.jobs);
    }
    bool jsonValid = true;
    // "-json" is read by the same rules as "-force".
    r.json = cli::ParseForce(o.json, jsonValid);
    if (!jsonValid) return Fail(L"Error. Invalid Json parameter\n");

    // The transfers' own checks, before any device is touched.
    const cli::Operation operation = cli::ChooseOperation(o.operation);
    // "-dest" and "-force" are checked only for transfers. A command ignores them.
    if (operation == cli::Operation::SendFile || operation == cli::Operation::GetFile) {
        if (o.operation.dest.empty()) return Fail(L"Error. The '-dest' parameter is missing\n");
        bool forceValid = true;
        r.force = cli::ParseForce(o.operation.force, forceValid);
        if (!forceValid) return Fail(L"Error. Invalid Force parameter\n");
    }
    return r;
}

}  // namespace kv::gang
