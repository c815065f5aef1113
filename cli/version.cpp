#include "version.h"

namespace kv::cli {

// KV_VERSION and KV_COMM_VERSION come from the build (the project's and the
// shared library's version numbers).
const wchar_t* const kVersionText = L"kv_cmds " KV_VERSION L"\nkv_comm " KV_COMM_VERSION L"\n";

}  // namespace kv::cli
