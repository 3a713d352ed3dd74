// Chooses the tunnel engine this process runs.
#include "engine.h"

#include <cstdlib>
#include <string_view>

namespace vr::engine {

Outcome run(const std::string& confPath, OneShot& stop, const std::function<void()>& onRunning) {
    const char* which = std::getenv("VRSVC_ENGINE");
    if (which && std::string_view(which) == "test") return runTest(confPath, stop, onRunning);
    return runWireguard(confPath, stop, onRunning);
}

}  // namespace vr::engine
