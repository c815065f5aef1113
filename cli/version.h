// "-version": the program's and the communication library's versions.
#pragma once

namespace kv::cli {

extern const wchar_t* const kVersionText;

}  // namespace kv::cli
