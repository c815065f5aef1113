/*
 * Turns the progress, verbose and verify option strings into booleans through ParseForce and stops
 * at the first invalid one.
 */
#include "extra_options.h"

namespace kv::cli {

bool ParseExtraOptions(const Options& options, ExtraOptions& extras, std::wstring& message) {
    // References into both structs let one loop fill every flag; the table order decides which
    // error is reported when several values are bad.
    const struct {
        const std::wstring& text;
        bool& value;
        const wchar_t* name;
    } kFlags[] = {{options.progress, extras.progress, L"Progress"},
                  {options.verbose, extras.verbose, L"Verbose"},
                  {options.verify, extras.verify, L"Verify"}};
    for (const auto& flag : kFlags) {
        bool valid = true;
        flag.value = ParseForce(flag.text, valid);
        if (!valid) {
            message = std::wstring(L"Error. Invalid ") + flag.name + L" parameter\n";
            return false;
        }
    }
    return true;
}

}  // namespace kv::cli
