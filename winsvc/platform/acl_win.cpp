// Windows: a protected DACL for SYSTEM and Administrators only, owner and group left as they are.
#ifdef _WIN32

#include <aclapi.h>
#include <sddl.h>

#include "acl.h"
#include "win_util.h"

namespace vr {

vr::Status restrictToAdmins(const std::string& path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The descriptor string holds a protected DACL allowing generic-all to SYSTEM and
    // Administrators. The call allocates sd, which must be passed to LocalFree on every later
    // path.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_REVISION_1, &sd, nullptr))
        return win::lastError();
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) {
        Error e = win::lastError();
        LocalFree(sd);
        return e;
    }
    std::wstring wpath = win::wide(path);
    // Null owner and group leave them unchanged. The protected flag blocks inheritance from the
    // parent folder. dacl points into sd, so sd is freed only after this call.
    DWORD rc = SetNamedSecurityInfoW(wpath.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, dacl, nullptr);
    LocalFree(sd);
    // This call returns its error code instead of setting the last error, so rc is formatted
    // directly.
    if (rc != ERROR_SUCCESS) return fail(win::message(rc));
    return {};
}

}  // namespace vr

#endif
