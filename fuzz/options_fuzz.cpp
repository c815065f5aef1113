// kv_cmds's option parser over any argument list (arguments are cut at 0
// bytes): it never faults, an error always has its message, and a run
// always has the port string its port word calls for.
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "options.h"
#include "os.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::wstring> args;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(kv::ToWide(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) args.push_back(kv::ToWide(current));

    const kv::cli::ParsedCommandLine parsed = kv::cli::ParseCommandLine(args);
    using Outcome = kv::cli::ParsedCommandLine::Outcome;
    if (parsed.outcome == Outcome::Error) {
        KV_FUZZ_CHECK(parsed.message.rfind(L"Error. ", 0) == 0);
        KV_FUZZ_CHECK(!parsed.message.empty() && parsed.message.back() == L'\n');
        return 0;
    }
    if (parsed.outcome == Outcome::Help) return 0;
    KV_FUZZ_CHECK(!parsed.options.port.empty() && !parsed.options.comPort.empty());
    KV_FUZZ_CHECK(parsed.portString.rfind(parsed.options.comPort, 0) == 0);
    kv::cli::ChooseOperation(parsed.options);
    bool valid = false;
    kv::cli::ParseForce(parsed.options.force, valid);
    kv::cli::ParseTimeout(parsed.options.timeout);
    return 0;
}
