/*
 * Returns the program's arguments, minus the program name, as wide strings, split from the
 * system's own wide command line when that works.
 */
#include "program_arguments.h"

#include "os.h"
#include "windows_api.h"

#include <shellapi.h>

namespace kv {

std::vector<std::wstring> ProgramArguments(int argc, char** argv) {
    std::vector<std::wstring> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 1; i < count; ++i) args.emplace_back(wide[i]);
        LocalFree(wide);
        return args;
    }
    // Otherwise the narrow argv is converted instead.
    for (int i = 1; i < argc; ++i) args.push_back(ToWide(argv[i]));
    return args;
}

}  // namespace kv
