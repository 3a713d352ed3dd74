// The service-control interface: connect, open, create, start, query, stop, delete.
// Windows uses the Service Control Manager; Linux a small service manager of ours whose records
// live in $VRSVC_SCM_ROOT (default /run/vrsvc-scm).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../result.h"

namespace vr::scm {

enum class State : uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

struct ServiceStatus {
    State state = State::Stopped;
    uint32_t win32Exit = 0;
    uint32_t specificExit = 0;
};

enum class StartType : uint32_t { Automatic = 2, OnDemand = 3 };
enum class ErrorControl : uint32_t { Ignore = 0, Normal = 1 };

struct ServiceConfig {
    std::string name;
    std::string displayName;
    StartType start = StartType::OnDemand;
    ErrorControl errorControl = ErrorControl::Normal;
    std::string commandLine;                // quoted as a Windows command line
    std::vector<std::string> dependencies;
    std::optional<std::string> description;
    bool sidUnrestricted = false;
};

// An open service. Closing (destroying) it releases the handle.
class Service {
public:
    virtual ~Service() = default;
    virtual vr::Status start() = 0;
    virtual Result<ServiceStatus> query() = 0;
    virtual void stop() = 0;           // sends the stop control; the result is not examined
    virtual vr::Status remove() = 0;   // takes effect once the service has stopped
};

// A connection to the service manager.
class Connection {
public:
    virtual ~Connection() = default;
    virtual Result<std::unique_ptr<Service>> open(const std::string& name) = 0;
    virtual Result<std::unique_ptr<Service>> create(const ServiceConfig& config) = 0;
};

class Control {
public:
    virtual ~Control() = default;
    virtual Result<std::unique_ptr<Connection>> connect() = 0;
};

// The platform's service manager.
Control& system();

// Windows command-line quoting: an argument is quoted only where needed.
std::string quoteArg(const std::string& arg);
std::string commandLine(const std::vector<std::string>& args);
// The inverse, with the rules Windows programs use to split their command line.
std::vector<std::string> splitCommandLine(const std::string& line);

// Linux: when this process was started as the supervisor of a service, runs the supervisor and
// returns its exit code; otherwise returns nothing. Called first thing in main.
std::optional<int> superviseIfAsked();

}  // namespace vr::scm
