// Self-update: watch the backend's releases, download and verify a newer installer, start it
// silently at a quiet moment.
#pragma once

#include <string>

#include "manager.h"
#include "oneshot.h"
#include "result.h"

namespace vr {

struct release {
    std::string version;
    int64_t build = 0;
    std::string url;
    std::string sha256;
};

// The platform this build updates: "windows" on Windows, "linux" on Linux.
const char* releasePlatform();

void selfUpdate(manager& m, const OneShot& quit);
Result<release> newestWindows(const Deps& d);
Result<std::string> fetchVerified(const Deps& d, const release& r);
Result<std::string> fileSha256(const std::string& path);
bool quietMoment(const Deps& d);
void install(manager& m, const std::string& installer);

}  // namespace vr
