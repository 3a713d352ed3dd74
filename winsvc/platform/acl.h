// File access limited to the system and administrators.
#pragma once

#include <string>

#include "../result.h"

namespace vr {

// Windows: a protected DACL granting full access to SYSTEM and Administrators only.
// Linux: owner root, mode 0600.
vr::Status restrictToAdmins(const std::string& path);

}  // namespace vr
