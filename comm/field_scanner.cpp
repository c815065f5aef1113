/*
 * Cuts the next delimiter-separated field out of a text, skipping runs of delimiters, and keeps
 * the scan position between calls.
 */
#include "field_scanner.h"

namespace kv {

std::wstring ScanField(std::wstring_view text, std::wstring_view delimiters, size_t& pos) {
    if (pos == kScanEnd || pos >= text.size()) {
        pos = kScanEnd;
        return {};
    }
    if (delimiters.empty()) {
        std::wstring field(text.substr(pos));
        pos = text.size();
        return field;
    }
    const size_t start = text.find_first_not_of(delimiters, pos);
    if (start == std::wstring_view::npos) {
        pos = kScanEnd;
        return {};
    }
    size_t stop = text.find_first_of(delimiters, start);
    if (stop == std::wstring_view::npos) stop = text.size();
    // Here pos may land exactly at text.size(); the next call then returns an empty field and sets
    // pos to kScanEnd.
    pos = stop + 1;
    return std::wstring(text.substr(start, stop - start));
}

}  // namespace kv
