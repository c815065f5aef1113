// kv_cmds command line: options, checks, port string and operation choice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::cli {

// One value per option word; empty means "not given".
struct Options {
    std::wstring port;
    std::wstring comPort;
    std::wstring comBaudrate;
    std::wstring command;
    std::wstring sendFile;
    std::wstring getFile;
    std::wstring dest;
    std::wstring timeout;
    std::wstring force;
    // Options added for users on Linux; TRUE or FALSE (see extra_options.h).
    std::wstring progress;
    std::wstring verbose;
    std::wstring verify;
};

enum class Operation { None, Command, SendFile, GetFile };

struct ParsedCommandLine {
    // Help, Version and ListPorts: the words without a value, acted on as
    // soon as they are read.
    enum class Outcome { Run, Help, Version, ListPorts, Error } outcome = Outcome::Run;
    std::wstring message;  // the error line when outcome is Error
    Options options;
    std::wstring portString;  // assembled from the port options
};

// The help text, printed by "-help".
extern const wchar_t* const kHelpText;

// Reads the arguments after the program name, then checks the port options
// and assembles the port string. Only the first problem is reported.
ParsedCommandLine ParseCommandLine(const std::vector<std::wstring>& args);

// The operation the options ask for: the first of command, send, receive.
Operation ChooseOperation(const Options& options);

// "-timeout" as an unsigned 32-bit number: 60000 when absent; white space,
// an optional sign, digits; a minus sign negates modulo 2^32, too large
// gives 4294967295, no digits gives 0.
uint32_t ParseTimeout(std::wstring_view text);

// "-force": absent or "FALSE" gives false, "TRUE" true (any case); any other
// word is refused (returns false in `valid`).
bool ParseForce(std::wstring_view text, bool& valid);

}  // namespace kv::cli
