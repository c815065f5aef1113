/*
 * Shared start and end of the console programs. The runtime is set up before `run` receives its
 * wide-text arguments, and the exit status also accounts for lost output and stop requests.
 */
#include "program_main.h"

#include <clocale>

#include "console.h"
#include "program_arguments.h"
#include "standard_streams.h"
#include "stop_request.h"

namespace kv::cli {
namespace {

bool InitializeRuntime() {
    kv::ReserveStandardStreams();
    // Tries the user's locale, then C.UTF-8; if both fail, the stop handlers are not installed and
    // start-up fails.
    return (std::setlocale(LC_ALL, "") != nullptr ||
            std::setlocale(LC_ALL, "C.UTF-8") != nullptr) &&
           kv::InstallStopHandlers();
}

}  // namespace

int ProgramMain(int argc, char** argv, bool (*run)(const std::vector<std::wstring>& args)) {
    if (!InitializeRuntime()) {
        Print(L"Error. MFC initialization failed\n");
        return 1;
    }
    const bool ok = run(kv::ProgramArguments(argc, argv));
    // Lost console text or an interruption never ends with success.
    return ok && ConsoleOutputOk() && !kv::StopRequested() ? 0 : 2;
}

}  // namespace kv::cli
