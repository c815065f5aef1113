/*
 * Turns KV_ERROR_LIST into a table of code and message pairs, and looks messages up by a linear
 * search on the code.
 */
#include "error_table.h"

#include <cstddef>
#include <iterator>

namespace kv {
namespace {

struct ErrorEntry {
    int code;
    const wchar_t* message;
};

#define KV_ERROR_ENTRY(code, message) {code, message},
constexpr ErrorEntry kErrors[] = {KV_ERROR_LIST(KV_ERROR_ENTRY)};
#undef KV_ERROR_ENTRY

static_assert(std::size(kErrors) == 28, "the error table holds codes 1 to 28");

}  // namespace

const wchar_t* ErrorMessage(int code) {
    for (const ErrorEntry& e : kErrors) {
        if (e.code == code) return e.message;
    }
    // Any code not in the list, zero included, ends here.
    return nullptr;
}

}  // namespace kv
