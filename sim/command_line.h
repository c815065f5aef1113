// Parses one device command line: "#fs -o get -p info -f \images\a.bin -r md5"
// gives the verb "#fs" and the options o, p, f, r with their values. Words
// are separated by spaces (only; a TAB is part of a word). A
// double-quoted word loses its quotes ("-f \"{0}\"" gives {0}). The value
// of -f (a device path, written unquoted by the host) runs up to the next
// word that is an option of the language, so it may hold spaces.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kv::sim {

struct CommandLine {
    bool ok = false;  // false: not a well-formed command line
    std::string verb;
    std::map<std::string, std::string> options;  // option letter -> value ("" for a flag)

    bool Has(const std::string& name) const { return options.count(name) != 0; }
    const std::string& Get(const std::string& name) const;
    // True when the options are exactly these names.
    bool HasExactly(std::initializer_list<const char*> names) const;
};

CommandLine ParseCommandLine(std::string_view line);

}  // namespace kv::sim
