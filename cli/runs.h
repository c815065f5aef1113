// The runs of kv_cmds: one device command, or one file sent or fetched.
#pragma once

#include <string>

#include "options.h"

namespace kv::cli {

// Each run returns true for success (exit status 0), false for failure (2).
bool RunCommand(const Options& options, const std::wstring& portString);
bool RunSendFile(const Options& options, const std::wstring& portString);
bool RunGetFile(const Options& options, const std::wstring& portString);

}  // namespace kv::cli
