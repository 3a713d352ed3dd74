// The service side of service control: a service main registered with the dispatcher reports its
// status and receives change requests (stop, shutdown, interrogate).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "../result.h"
#include "scm.h"

namespace vr::svc {

enum class Request : uint32_t { Stop = 1, Interrogate = 4, Shutdown = 5, Ended = 0xFFFF };

class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void report(scm::State state, bool acceptsStop, uint32_t win32Exit = 0, uint32_t specificExit = 0) = 0;
};

// Change requests delivered to the service main, plus wake-ups of the service's own.
class Requests {
public:
    void push(Request r);
    // Waits for the next request; nothing once the stream has ended.
    std::optional<Request> next();
    void end();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Request> queue_;
    bool ended_ = false;
};

struct ExitCodes {
    uint32_t win32 = 0;
    uint32_t specific = 0;
};

using ServiceMain = std::function<ExitCodes(Reporter&, Requests&)>;

// Runs `main` as the named service and returns once it has stopped; Stopped is reported with the
// codes main returns. Fails when the process was not started by the service manager.
vr::Status run(const std::string& name, const ServiceMain& main);

// Windows' message for a Win32 error code the service manager reports.
std::string win32Message(uint32_t code);

inline constexpr uint32_t kErrorServiceSpecific = 1066;   // ERROR_SERVICE_SPECIFIC_ERROR
inline constexpr uint32_t kErrorProcessAborted = 1067;    // ERROR_PROCESS_ABORTED

}  // namespace vr::svc
