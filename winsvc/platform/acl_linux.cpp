// Linux form of restricting a file to the system: owned by root, readable by nobody else.
#ifndef _WIN32

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "../fileio.h"
#include "acl.h"

namespace vr {

vr::Status restrictToAdmins(const std::string& path) {
    // The group is kept, as the Windows form keeps owner and group.
    if (::chown(path.c_str(), 0, gid_t(-1)) != 0) return fs::sysError("chown", path, errno);
    if (::chmod(path.c_str(), 0600) != 0) return fs::sysError("chmod", path, errno);
    return {};
}

}  // namespace vr

#endif
