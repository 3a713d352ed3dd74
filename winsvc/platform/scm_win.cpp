// The Windows Service Control Manager behind the service-control interface.
#ifdef _WIN32

#include "scm.h"
#include "win_util.h"

namespace vr::scm {
namespace {

// Owns one service-manager handle and closes it on destruction unless it is null; copying is
// deleted so it is closed only once.
class Handle {
public:
    explicit Handle(SC_HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_) CloseServiceHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    SC_HANDLE get() const { return h_; }

private:
    SC_HANDLE h_;
};

class WinService final : public Service {
public:
    // Takes ownership of the handle opened or created by WinConnection.
    explicit WinService(SC_HANDLE h) : h_(h) {}

    vr::Status start() override {
        // Starts with no arguments; returns once the manager has accepted the request, not when
        // the service is running.
        if (!StartServiceW(h_.get(), 0, nullptr)) return win::lastError();
        return {};
    }

    // The cast assumes State uses the same numeric values as the SERVICE_* states.
    Result<ServiceStatus> query() override {
        SERVICE_STATUS_PROCESS st{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(h_.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st, &needed))
            return win::lastError();
        return ServiceStatus{static_cast<State>(st.dwCurrentState), st.dwWin32ExitCode, st.dwServiceSpecificExitCode};
    }

    // The result is ignored and the call does not wait for the service to stop.
    void stop() override {
        SERVICE_STATUS st{};
        ControlService(h_.get(), SERVICE_CONTROL_STOP, &st);
    }

    vr::Status remove() override {
        if (!DeleteService(h_.get())) return win::lastError();
        return {};
    }

private:
    Handle h_;
};

class WinConnection final : public Connection {
public:
    explicit WinConnection(SC_HANDLE h) : h_(h) {}

    Result<std::unique_ptr<Service>> open(const std::string& name) override {
        SC_HANDLE s = OpenServiceW(h_.get(), win::wide(name).c_str(), SERVICE_ALL_ACCESS);
        if (!s) return win::lastError();
        return std::unique_ptr<Service>(new WinService(s));
    }

    // An empty list passes null rather than the lone terminator.
    Result<std::unique_ptr<Service>> create(const ServiceConfig& c) override {
        // Dependencies: names separated by NULs, the list ended by a second NUL.
        std::wstring deps;
        for (const auto& d : c.dependencies) {
            deps += win::wide(d);
            deps.push_back(L'\0');
        }
        deps.push_back(L'\0');
        // An own-process service with no load-order group, no tag and a null account, which the
        // manager runs as LocalSystem.
        SC_HANDLE s = CreateServiceW(h_.get(), win::wide(c.name).c_str(), win::wide(c.displayName).c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, static_cast<DWORD>(c.start), static_cast<DWORD>(c.errorControl),
                                     win::wide(c.commandLine).c_str(), nullptr, nullptr,
                                     c.dependencies.empty() ? nullptr : deps.c_str(), nullptr, nullptr);
        if (!s) return win::lastError();
        // Undoes the creation if an optional setting fails, so no half-configured service is left
        // behind.
        auto undo = [s](Error e) -> Result<std::unique_ptr<Service>> {
            DeleteService(s);
            CloseServiceHandle(s);
            return e;
        };
        if (c.description) {
            std::wstring text = win::wide(*c.description);
            // text must outlive the call, since the structure only points into it.
            SERVICE_DESCRIPTIONW d{text.data()};
            if (!ChangeServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, &d)) return undo(win::lastError());
        }
        if (c.sidUnrestricted) {
            SERVICE_SID_INFO sid{SERVICE_SID_TYPE_UNRESTRICTED};
            if (!ChangeServiceConfig2W(s, SERVICE_CONFIG_SERVICE_SID_INFO, &sid)) return undo(win::lastError());
        }
        return std::unique_ptr<Service>(new WinService(s));
    }

private:
    Handle h_;
};

class WinControl final : public Control {
public:
    Result<std::unique_ptr<Connection>> connect() override {
        // Full access to the manager is requested, which normally needs administrator rights.
        SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!h) return win::lastError();
        return std::unique_ptr<Connection>(new WinConnection(h));
    }
};

}  // namespace

Control& system() {
    static WinControl control;
    return control;
}

// Windows starts services itself; there is no supervisor of ours.
std::optional<int> superviseIfAsked() { return std::nullopt; }

}  // namespace vr::scm

#endif
