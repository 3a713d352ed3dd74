// Windows processes: the module path and detached starts in a new process group.
#ifdef _WIN32

#include "../platform/scm.h"
#include "process.h"
#include "win_util.h"

namespace vr::process {

Result<std::string> selfExe() {
    // 32768 wide characters is the longest extended-length path. A result that fills the buffer
    // may be truncated, so it counts as failure.
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0 || n >= buf.size()) return win::lastError();
    buf.resize(n);
    return win::narrow(buf);
}

vr::Status startDetached(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    // The quoted command line splits back into the same arguments in the child. CreateProcessW may
    // modify this buffer, hence a mutable wstring.
    std::wstring line = win::wide(scm::commandLine(all));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No console, a new process group, and no inherited handles.
    if (!CreateProcessW(win::wide(path).c_str(), line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi))
        return win::lastError();
    // Both handles are closed at once, because the process is never waited on.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

}  // namespace vr::process

#endif
