// kv_gang: one kv_cmds operation (command, file sent, file fetched) on many
// devices at once. Exit status 0 when every device succeeded, 2 otherwise.
#include <string>
#include <vector>

#include "console.h"
#include "gang_options.h"
#include "gang_run.h"
#include "open_file_limit.h"
#include "program_main.h"
#include "terminal.h"

namespace {

bool Run(const std::vector<std::wstring>& args) {
    using namespace kv::gang;
    const GangCommandLine parsed = ParseGangCommandLine(args);
    switch (parsed.outcome) {
        case GangCommandLine::Outcome::Help:
            return kv::cli::Print(kGangHelpText);
        case GangCommandLine::Outcome::Error:
            kv::cli::Print(parsed.message);
            return false;
        case GangCommandLine::Outcome::Run:
            break;
    }
    const kv::cli::Options& o = parsed.options.operation;
    Operation op;
    switch (kv::cli::ChooseOperation(o)) {
        case kv::cli::Operation::Command:
            op.kind = Operation::Kind::Command;
            op.argument = o.command;
            op.timeoutMs = kv::cli::ParseTimeout(o.timeout);
            break;
        case kv::cli::Operation::SendFile:
            op.kind = Operation::Kind::SendFile;
            op.argument = o.sendFile;
            break;
        case kv::cli::Operation::GetFile:
            op.kind = Operation::Kind::GetFile;
            op.argument = o.getFile;
            break;
        case kv::cli::Operation::None:
            // As kv_cmds: nothing asked, nothing opened.
            return true;
    }
    op.dest = o.dest;
    op.force = parsed.force;
    GangSettings settings;
    settings.jobs = parsed.jobs;
    settings.json = parsed.json;
    settings.liveLines = !parsed.json && kv::StandardOutputIsTerminal();
    // Every device holds its own port or sockets while it runs.
    kv::RaiseOpenFileLimit();
    return RunGang(parsed.devices, op, settings);
}

}  // namespace

int main(int argc, char** argv) {
    return kv::cli::ProgramMain(argc, argv, Run);
}
