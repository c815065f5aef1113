/*
 * Parses the device's command language. Splits a line into space-separated words, takes the first
 * as the verb (it must start with '#' and have a second character), then pairs each option word
 * with its value. On any break of the grammar the result keeps ok false, with options possibly
 * partly filled.
 */
#include "command_line.h"

#include <vector>

namespace kv::sim {
namespace {

// Option words of the device language; anything else is a value.
bool IsOptionWord(const std::string& word) {
    // Only these nine letters count, so "-x" or "--o" are values, and a value spelled like "-n" is
    // read as the next option even when quoted.
    return word.size() == 2 && word[0] == '-' &&
           std::string_view("ofprvsnie").find(word[1]) != std::string_view::npos;
}

// Runs of spaces are skipped. A quote opens a word only at its start, and an unclosed quote fails
// the whole line. "a"b gives the two words a and b, and "" gives an empty word.
bool SplitWords(std::string_view line, std::vector<std::string>& words) {
    size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        std::string word;
        if (line[at] == '"') {
            const size_t close = line.find('"', at + 1);
            if (close == std::string_view::npos) return false;
            word = line.substr(at + 1, close - at - 1);
            at = close + 1;
        } else {
            const size_t end = line.find(' ', at);
            word =
                line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
            at = end == std::string_view::npos ? line.size() : end;
        }
        words.push_back(word);
    }
    return true;
}

}  // namespace

const std::string& CommandLine::Get(const std::string& name) const {
    // A missing option returns this shared empty string instead of inserting into the map.
    static const std::string kEmpty;
    const auto it = options.find(name);
    return it == options.end() ? kEmpty : it->second;
}

bool CommandLine::HasExactly(std::initializer_list<const char*> names) const {
    // The equal sizes and the presence of each name together mean the options are exactly these
    // names.
    if (options.size() != names.size()) return false;
    for (const char* name : names) {
        if (!Has(name)) return false;
    }
    return true;
}

CommandLine ParseCommandLine(std::string_view line) {
    CommandLine command;
    std::vector<std::string> words;
    if (!SplitWords(line, words) || words.empty() || words[0].size() < 2 || words[0][0] != '#')
        return command;
    command.verb = words[0];
    for (size_t i = 1; i < words.size();) {
        // A word found where an option should be, or a repeated option, stops parsing with ok
        // false.
        if (!IsOptionWord(words[i])) return command;
        const std::string name = words[i].substr(1);
        if (command.Has(name)) return command;
        ++i;
        std::string value;
        if (name == "f") {
            // A path may hold spaces: it runs up to the next option word.
            while (i < words.size() && !IsOptionWord(words[i])) {
                // The path words are joined by single spaces, so "-f \a   b -r md5" gives "\a b"
                // because SplitWords drops the extra spaces.
                if (!value.empty()) value.push_back(' ');
                value += words[i++];
            }
        } else if (i < words.size() && !IsOptionWord(words[i])) {
            value = words[i++];
        }
        command.options[name] = value;
    }
    command.ok = true;
    return command;
}

}  // namespace kv::sim
