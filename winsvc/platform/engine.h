// The tunnel engine: runs one tunnel from a configuration file for as long as the tunnel service runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "../oneshot.h"

namespace vr::engine {

// How a tunnel run ended: specific == 0 is a clean stop on request; anything else is the
// service-specific exit code the tunnel service stops with, and message says why.
struct Outcome {
    uint32_t specific = 0;
    std::string message;
};

// Brings the tunnel up, calls onRunning once it is completely up, keeps it until `stop` fires or
// the tunnel fails, and takes everything down again before returning.
using Runner = std::function<Outcome(const std::string& confPath, OneShot& stop, const std::function<void()>& onRunning)>;

// The engine this process uses: the environment variable VRSVC_ENGINE=test selects the test
// engine; otherwise the platform's real one.
Outcome run(const std::string& confPath, OneShot& stop, const std::function<void()>& onRunning);

Outcome runWireguard(const std::string& confPath, OneShot& stop, const std::function<void()>& onRunning);
Outcome runTest(const std::string& confPath, OneShot& stop, const std::function<void()>& onRunning);

// Service-specific exit codes of the engines.
enum Code : uint32_t {
    kBadConfig = 1,       // the configuration file cannot be read or has an unknown key / malformed line
    kEngineStart = 2,     // the engine process could not be started or its control socket never appeared
    kConfigure = 3,       // the engine refused the configuration (UAPI errno != 0)
    kNetwork = 4,         // addresses, link, routes or DNS could not be set
    kEngineDied = 5,      // the engine process ended while the tunnel ran
    kUnsupported = 6,     // the configuration asks for what this engine cannot do (AmneziaWG keys)
};

}  // namespace vr::engine
