// The Linux service manager's records: one folder per service under the manager's root, a
// config, a status and a deletion mark; every change is made under one lock file.
#pragma once

#ifndef _WIN32

#include <cstdint>
#include <optional>
#include <string>

#include "../result.h"
#include "scm.h"

namespace vr::scm::records {

std::string root();                          // $VRSVC_SCM_ROOT or /run/vrsvc-scm
std::string dir(const std::string& name);    // the service's folder
std::string logPath(const std::string& name);

struct Stored {
    ServiceStatus status;
    int pid = 0;              // the service process, 0 before it runs
    std::string instance;     // which start this status belongs to
};

// Exclusive lock over all records for the life of the object.
class Lock {
public:
    Lock();
    ~Lock();
    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return err_; }

private:
    int fd_ = -1;
    std::string err_;
};

std::optional<Stored> readStatus(const std::string& name);
vr::Status writeStatus(const std::string& name, const Stored& s);
bool markedForDeletion(const std::string& name);

// Windows' texts for the service manager's failures, so callers see the same words everywhere.
inline constexpr const char* kDoesNotExist = "The specified service does not exist as an installed service.";
inline constexpr const char* kMarkedForDelete = "The specified service has been marked for deletion.";
inline constexpr const char* kExists = "The specified service already exists.";
inline constexpr const char* kAlreadyRunning = "An instance of the service is already running.";
inline constexpr const char* kNoController = "The service process could not connect to the service controller.";

// Environment handed to a service process by its supervisor.
inline constexpr const char* kEnvService = "VRSVC_SCM_SERVICE";
inline constexpr const char* kEnvInstance = "VRSVC_SCM_INSTANCE";
inline constexpr const char* kEnvSupervise = "VRSVC_SCM_SUPERVISE";
inline constexpr const char* kEnvStartFd = "VRSVC_SCM_START_FD";

}  // namespace vr::scm::records

#endif
