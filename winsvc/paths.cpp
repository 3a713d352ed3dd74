// Data directory and the paths of the files in it.
#include "paths.h"

#include <cstdlib>

namespace vr {

namespace {
#ifdef _WIN32
constexpr char kSep = '\\';
constexpr const char* kDefaultProgramData = "C:\\ProgramData";
bool isSep(char c) { return c == '\\' || c == '/'; }
#else
constexpr char kSep = '/';
constexpr const char* kDefaultProgramData = "/var/lib";
bool isSep(char c) { return c == '/'; }
#endif
}  // namespace

// Trailing separators are trimmed from dir, keeping at least one character, and leading ones from
// name, so "/var/lib/" and "/Vostrel" give "/var/lib/Vostrel". An empty dir returns name
// unchanged, leading separators included.
std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    std::string d = dir;
    while (d.size() > 1 && isSep(d.back())) d.pop_back();
    size_t i = 0;
    while (i < name.size() && isSep(name[i])) ++i;
    // Only a dir that is a lone separator still ends in one, so "/" and "token" give "/token"
    // rather than "//token".
    if (isSep(d.back())) return d + name.substr(i);
    return d + kSep + name.substr(i);
}

std::string dataDir() {
    const char* pd = std::getenv("ProgramData");
    // An unset or empty variable falls back to the platform default, giving "/var/lib/Vostrel" on
    // Linux.
    std::string base = (pd && *pd) ? pd : kDefaultProgramData;
    return joinPath(base, "Vostrel");
}

// Each path calls dataDir again, so the environment is read anew on every call.
std::string tokenPath() { return joinPath(dataDir(), "token"); }
std::string confPath() { return joinPath(dataDir(), "vostrel.conf"); }
std::string lastPath() { return joinPath(dataDir(), "last.json"); }
std::string resumePath() { return joinPath(dataDir(), "resume-after-update"); }
std::string autoconnectPath() { return joinPath(dataDir(), "autoconnect"); }
std::string reportsLogPath() { return joinPath(dataDir(), "reports.log"); }

}  // namespace vr
