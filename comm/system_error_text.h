// The operating system's own words for one of its error codes (as
// LastOsError() reports them), for the console's verbose output. Where a
// code has a usual cause with a port, the text names that cause.
#pragma once

#include <string>

namespace kv {

std::wstring SystemErrorText(int error);

}  // namespace kv
