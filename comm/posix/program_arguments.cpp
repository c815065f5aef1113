#include "program_arguments.h"

#include "os.h"

namespace kv {

// Converts each argument after the program name from UTF-8 to wide text.
std::vector<std::wstring> ProgramArguments(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(ToWide(argv[i]));
    return args;
}

}  // namespace kv
