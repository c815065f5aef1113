#include "console.h"

#include <cstdio>

#include "os.h"

namespace kv::cli {

void Print(std::wstring_view text) {
    const std::string bytes = ToNarrow(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

}  // namespace kv::cli
