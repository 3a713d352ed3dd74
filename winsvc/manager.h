// The control service's one `manager` object: connection state, guarded by one lock that is held
// only to copy fields, plus everything the service's work depends on (injectable for tests).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "oneshot.h"
#include "platform/scm.h"
#include "probe.h"
#include "stats.h"

namespace vr {

using ms = std::chrono::milliseconds;
using Description = std::map<std::string, std::string>;

struct Timings {
    ms tunnelPoll{250};
    int tunnelPolls = 80;
    ms stopPoll{250};
    int stopPolls = 40;
    ProbeTimings probe;
    StatsTimings stats;
    ms watchdogTick{60000};
    ms watchdogProbe{5000};
    ms reportEvery{15 * 60 * 1000};
    ms reportTimeout{6000};
    ms autoconnectStep{10000};
    ms updatePause{2 * 60 * 1000};
    ms updateCheck{6 * 60 * 60 * 1000};
    ms updateWake{30 * 60 * 1000};
    ms updateConfigTimeout{20000};
    ms updateDownloadTimeout{10 * 60 * 1000};
};

// What the manager's work runs on. Tests replace any of it.
struct Deps {
    scm::Control* scm = nullptr;
    std::string exePath;
    std::string probeHost;
    std::string backendUrl;
    int buildNumber = 0;
    Timings t;
    std::function<bool(const std::string& server, ms limit)> answers;
    std::function<std::pair<int64_t, int64_t>()> tunnelBytes;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// Deps of the running service: the platform's service manager, the real probe and counters,
// and timings from the environment (VRSVC_TIMINGS, for tests).
Deps systemDeps();

class manager {
public:
    explicit manager(Deps deps) : deps_(std::move(deps)) {}

    const Deps& deps() const { return deps_; }

    // Updates the connection state; `since` follows the rules of "on".
    void set(const std::string& state, const std::string& via);

    struct Snapshot {
        bool wantOn;
        bool busy;
        std::string state;
        std::string via;
        std::optional<std::chrono::system_clock::time_point> since;
    };
    Snapshot snapshot() const;

    // Takes `busy`; false when a bring-up already holds it.
    bool tryBusy();
    void clearBusy();
    void setWantOn(bool v);

    // Session reporting fields.
    void setReport(std::optional<Description> report, std::shared_ptr<OneShot> stop);
    std::pair<std::optional<Description>, std::shared_ptr<OneShot>> takeReport();

private:
    Deps deps_;
    mutable std::mutex mu_;
    bool wantOn_ = false;
    bool busy_ = false;
    std::string state_ = "off";
    std::string via_;
    std::optional<std::chrono::system_clock::time_point> since_;
    std::optional<Description> report_;
    std::shared_ptr<OneShot> stop_;
};

}  // namespace vr
