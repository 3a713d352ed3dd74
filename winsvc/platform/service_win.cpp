// The Windows service dispatcher behind svc::run.
#ifdef _WIN32

#include "service.h"
#include "win_util.h"

namespace vr::svc {

namespace {

// Remembers the last status it sent so that an interrogate request can repeat it.
class WinReporter final : public Reporter {
public:
    explicit WinReporter(SERVICE_STATUS_HANDLE h) : h_(h) {}
    void report(scm::State state, bool acceptsStop, uint32_t win32Exit, uint32_t specificExit) override {
        SERVICE_STATUS st{};
        st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        st.dwCurrentState = static_cast<DWORD>(state);
        // Stop and shutdown are accepted only when the caller says so; the final Stopped report
        // passes false.
        st.dwControlsAccepted = acceptsStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
        st.dwWin32ExitCode = win32Exit;
        st.dwServiceSpecificExitCode = specificExit;
        // During pending states the manager is told to expect progress within 10000 ms.
        st.dwWaitHint = state == scm::State::StartPending || state == scm::State::StopPending ? 10000 : 0;
        SetServiceStatus(h_, &st);
        last_ = st;
    }
    void again() { SetServiceStatus(h_, &last_); }

private:
    SERVICE_STATUS_HANDLE h_;
    SERVICE_STATUS last_{};
};

// The dispatcher calls back without a context of ours: one service per process.
struct Running {
    std::wstring name;
    const ServiceMain* main = nullptr;
    Requests requests;
    WinReporter* reporter = nullptr;
};
// Set by run() before the dispatcher starts and cleared after it returns; handler and serviceMain
// reach the service through it.
Running* g_running = nullptr;

// Runs on the dispatcher's thread: stop and shutdown become queued requests, and interrogate
// resends the last status while main is running.
DWORD WINAPI handler(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
        case SERVICE_CONTROL_STOP: g_running->requests.push(Request::Stop); break;
        case SERVICE_CONTROL_SHUTDOWN: g_running->requests.push(Request::Shutdown); break;
        case SERVICE_CONTROL_INTERROGATE:
            if (g_running->reporter) g_running->reporter->again();
            break;
        default: break;
    }
    return NO_ERROR;
}

// If the handler cannot be registered, main never runs. The reporter pointer is cleared before the
// final report, which uses the codes main returned.
void WINAPI serviceMain(DWORD, LPWSTR*) {
    SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandlerExW(g_running->name.c_str(), handler, nullptr);
    if (!h) return;
    WinReporter reporter(h);
    g_running->reporter = &reporter;
    ExitCodes codes = (*g_running->main)(reporter, g_running->requests);
    g_running->reporter = nullptr;
    reporter.report(scm::State::Stopped, false, codes.win32,
                    codes.specific);
}

}  // namespace

// Blocks in the dispatcher until the service has stopped; it fails at once when the process was
// not started by the service manager.
vr::Status run(const std::string& name, const ServiceMain& main) {
    Running running;
    running.name = win::wide(name);
    running.main = &main;
    g_running = &running;
    SERVICE_TABLE_ENTRYW table[] = {{running.name.data(), serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        g_running = nullptr;
        return win::lastError();
    }
    g_running = nullptr;
    return {};
}

std::string win32Message(uint32_t code) { return win::message(code); }

}  // namespace vr::svc

#endif
