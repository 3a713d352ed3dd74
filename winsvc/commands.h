// The four commands of vrsvc.
#pragma once

#include <string>
#include <vector>

#include "manager.h"
#include "result.h"

namespace vr {

vr::Status install(const Deps& d);
vr::Status uninstall(const Deps& d);
// Runs the control service under the service manager; returns once it has stopped.
vr::Status runManager(Deps d);
// Runs the tunnel service of the configuration file; returns once it has stopped.
vr::Status runTunnel(const std::string& confPath);

// The whole command line: exit code 0, 1 or 2.
int run(const std::vector<std::string>& args);

}  // namespace vr
