// The runs of kv_cmds: one device command, or one file sent or fetched.
#pragma once

#include <string>

#include "extra_options.h"
#include "options.h"

namespace kv::cli {

// Each run returns true for success (exit status 0), false for failure (2).
bool RunCommand(const Options& options, const std::wstring& portString,
                const ExtraOptions& extras = {});
bool RunSendFile(const Options& options, const std::wstring& portString,
                 const ExtraOptions& extras = {});
bool RunGetFile(const Options& options, const std::wstring& portString,
                const ExtraOptions& extras = {});

}  // namespace kv::cli
