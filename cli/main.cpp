// kv_cmds: runs one device command, or sends or fetches one file, then exits
// with 0 (success), 1 (start-up failure) or 2 (any other failure).
#include <clocale>
#include <string>
#include <vector>

#include "console.h"
#include "extra_options.h"
#include "options.h"
#include "os.h"
#include "runs.h"
#include "serial_ports.h"
#include "standard_streams.h"
#include "stop_request.h"
#include "version.h"

namespace {

// The program's start-up: the user's locale, else a UTF-8 one; Ctrl-C,
// SIGTERM and SIGHUP stop the run at its next wait instead of killing it
// (so a transfer cancels, no temporary file stays and the port is released).
bool InitializeRuntime() {
    kv::ReserveStandardStreams();
    return (std::setlocale(LC_ALL, "") != nullptr ||
            std::setlocale(LC_ALL, "C.UTF-8") != nullptr) &&
           kv::InstallStopHandlers();
}

bool Run(const std::vector<std::wstring>& args) {
    using namespace kv::cli;
    const ParsedCommandLine parsed = ParseCommandLine(args);
    switch (parsed.outcome) {
        case ParsedCommandLine::Outcome::Help:
            return Print(kHelpText);
        case ParsedCommandLine::Outcome::Version:
            return Print(kVersionText);
        case ParsedCommandLine::Outcome::ListPorts:
            return Print(kv::ToWide(FormatSerialPorts(ListSerialPorts("/sys"))));
        case ParsedCommandLine::Outcome::Error:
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
    if (!InitializeRuntime()) {
        kv::cli::Print(L"Error. MFC initialization failed\n");
        return 1;
    }
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(kv::ToWide(argv[i]));
    const bool ok = Run(args);
    // Lost console text or an interruption never ends with success.
    return ok && kv::cli::ConsoleOutputOk() && !kv::StopRequested() ? 0 : 2;
}
