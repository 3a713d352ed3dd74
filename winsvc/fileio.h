// File operations with system failure texts; whole-file writes go through a temporary file and a rename.
#pragma once

#include <string>

#include "result.h"

namespace vr::fs {

// Creates the directory and its missing parents with the given mode.
Status makeDirs(const std::string& path, unsigned mode);

// Writes data to path whole: a temporary file in the same folder created with `mode` (so a
// secret is never readable by others, not even for a moment), then renamed over the target.
Status writeWhole(const std::string& path, const std::string& data, unsigned mode);

Result<std::string> readAll(const std::string& path);
bool exists(const std::string& path);
Status remove(const std::string& path);          // a missing file is not a failure
Status removeAll(const std::string& path);       // a missing directory is not a failure
Status rename(const std::string& from, const std::string& to);

// "open /path: Permission denied": the operation, the path and the system's text for errno.
Error sysError(const std::string& op, const std::string& path, int err);

}  // namespace vr::fs
