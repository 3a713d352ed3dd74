// Tunnel bring-up: the bundle's endpoints in turn, each written as a configuration, run as the
// tunnel service and proven by DNS through the tunnel; the first that answers wins.
#pragma once

#include <string>

#include "bundle.h"
#include "manager.h"
#include "result.h"

namespace vr {

Result<std::string> bringUp(manager& m, lastTunnel req);
Result<std::string> connect(manager& m, ms perEndpoint, const Bundle& b);

std::string render(const std::string& endpointAddress, const Bundle& b);
vr::Status writeConfig(const std::string& text);

vr::Status startTunnel(const Deps& d);
void stopTunnel(const Deps& d);
bool tunnelRunning(const Deps& d);

// Stops the open service, waits up to 40 queries for Stopped, and deletes it.
void stopAndDelete(scm::Service& s, const Timings& t);

}  // namespace vr
