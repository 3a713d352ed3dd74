// The Linux service dispatcher: status goes to the service manager's record, stop arrives as SIGTERM.
#ifndef _WIN32

#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "records_linux.h"
#include "service.h"

namespace vr::svc {

namespace records = scm::records;

std::string win32Message(uint32_t code) {
    switch (code) {
        case 0: return "The operation completed successfully.";
        case 2: return "The system cannot find the file specified.";
        case 5: return "Access is denied.";
        case 1053: return "The service did not respond to the start or control request in a timely fashion.";
        case 1056: return records::kAlreadyRunning;
        case 1060: return records::kDoesNotExist;
        case 1062: return "The service has not been started.";
        case 1063: return records::kNoController;
        case kErrorServiceSpecific: return "The service has returned a service-specific error code.";
        case kErrorProcessAborted: return "The process terminated unexpectedly.";
        case 1072: return records::kMarkedForDelete;
        case 1073: return records::kExists;
        default: return "Unknown error " + std::to_string(code) + ".";
    }
}

namespace {

class RecordReporter final : public Reporter {
public:
    RecordReporter(std::string name, std::string instance) : name_(std::move(name)), instance_(std::move(instance)) {}

    void report(scm::State state, bool, uint32_t win32Exit, uint32_t specificExit) override {
        records::Lock lock;
        if (!lock.ok()) return;
        auto cur = records::readStatus(name_);
        // A record that belongs to another start (the service was deleted and created anew) is not ours.
        if (!cur || cur->instance != instance_) return;
        records::writeStatus(name_, records::Stored{{state, win32Exit, specificExit}, ::getpid(), instance_});
    }

private:
    std::string name_;
    std::string instance_;
};

}  // namespace

vr::Status run(const std::string& name, const ServiceMain& main) {
    const char* svcName = std::getenv(records::kEnvService);
    const char* instance = std::getenv(records::kEnvInstance);
    if (!svcName || name != svcName || !instance) return fail(records::kNoController);

    // Stop and shutdown arrive as signals; one thread turns them into requests.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR2);  // ends the signal thread below
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    RecordReporter reporter(name, instance);
    Requests requests;
    std::thread signals([&requests, set] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            if (sig == SIGUSR2) return;  // our own wake-up at the end
            requests.push(sig == SIGHUP ? Request::Interrogate : Request::Stop);
        }
    });
    ExitCodes codes = main(reporter, requests);
    reporter.report(scm::State::Stopped, false, codes.win32, codes.specific);
    pthread_kill(signals.native_handle(), SIGUSR2);
    signals.join();
    return {};
}

}  // namespace vr::svc

#endif
