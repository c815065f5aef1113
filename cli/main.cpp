// kv_cmds: runs one device command, or sends or fetches one file, then exits
// with 0 (success), 1 (start-up failure) or 2 (any other failure).
#include <string>
#include <vector>

#include "console.h"
#include "extra_options.h"
#include "options.h"
#include "os.h"
#include "program_main.h"
#include "runs.h"
#include "serial_ports.h"
#include "version.h"

namespace {

// Returns true for success; Help, Version and ListPorts end the run with the result of printing,
// so help text that cannot be written fails the run.
bool Run(const std::vector<std::wstring>& args) {
    using namespace kv::cli;
    const ParsedCommandLine parsed = ParseCommandLine(args);
    switch (parsed.outcome) {
        case ParsedCommandLine::Outcome::Help:
            return Print(kHelpText);
        case ParsedCommandLine::Outcome::Version:
            return Print(kVersionText);
        case ParsedCommandLine::Outcome::ListPorts:
            // The port list is read from the /sys tree and formatted as narrow text, then widened
            // for Print.
            return Print(kv::ToWide(FormatSerialPorts(ListSerialPorts("/sys"))));
        case ParsedCommandLine::Outcome::Error:
            // The error line is printed, and the run fails whether or not printing succeeded.
            Print(parsed.message);
            return false;
        case ParsedCommandLine::Outcome::Run:
            break;
    }
    ExtraOptions extras;
    std::wstring message;
    if (!ParseExtraOptions(parsed.options, extras, message)) {
        Print(message);
        return false;
    }
    // Extra options are checked before any port is opened; with none of command, send file or get
    // file given, nothing is done and the run succeeds.
    switch (ChooseOperation(parsed.options)) {
        case Operation::Command:
            return RunCommand(parsed.options, parsed.portString, extras);
        case Operation::SendFile:
            return RunSendFile(parsed.options, parsed.portString, extras);
        case Operation::GetFile:
            return RunGetFile(parsed.options, parsed.portString, extras);
        case Operation::None:
            break;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    return kv::cli::ProgramMain(argc, argv, Run);
}
