// Processes: the path of this program and detached starts.
#pragma once

#include <string>
#include <vector>

#include "../result.h"

namespace vr::process {

Result<std::string> selfExe();

// Starts a program detached from this process: its own session and process group, no console,
// not waited for. Arguments are passed as a vector (no shell).
vr::Status startDetached(const std::string& path, const std::vector<std::string>& args);

}  // namespace vr::process
