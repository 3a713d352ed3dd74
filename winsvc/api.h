// The local control API on 127.0.0.1:47820: routes, the token check, the server.
#pragma once

#include <memory>
#include <string>

#include "manager.h"

namespace httplib {
class Server;
}

namespace vr {

// Builds the routes of the control API on a server.
void addRoutes(httplib::Server& srv, manager& m);

// The server of the running service, with the service's limits (10 s to read a request's headers).
std::unique_ptr<httplib::Server> makeServer(manager& m);

// True when the request's token header matches the token file (compared in constant time).
bool tokenAccepted(const std::string& header);

inline constexpr int kApiPort = 47820;

}  // namespace vr
