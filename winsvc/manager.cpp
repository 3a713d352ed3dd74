// The manager's state and the dependencies of the running service.
#include "manager.h"

#include <cstdlib>
#include <sstream>

#include "paths.h"
#include "platform/process.h"

#ifndef VRSVC_BACKEND_URL
#define VRSVC_BACKEND_URL "https://api.vostrel.com"
#endif
#ifndef VRSVC_BACKEND_HOST
#define VRSVC_BACKEND_HOST "api.vostrel.com"
#endif
#ifndef VRSVC_BUILD_NUMBER
#define VRSVC_BUILD_NUMBER "42"
#endif

namespace vr {

// since_ is set only on the transition into "on" and kept while "on" is set again; any other state
// clears it. deps_.now lets tests control the clock.
void manager::set(const std::string& state, const std::string& via) {
    std::lock_guard lk(mu_);
    if (state == "on") {
        if (state_ != "on") since_ = deps_.now();
    } else {
        since_.reset();
    }
    state_ = state;
    via_ = via;
}

manager::Snapshot manager::snapshot() const {
    std::lock_guard lk(mu_);
    return {wantOn_, busy_, state_, via_, since_};
}

// The test-and-set happens under the lock, so only one bring-up holds busy at a time, and the
// holder must call clearBusy.
bool manager::tryBusy() {
    std::lock_guard lk(mu_);
    if (busy_) return false;
    busy_ = true;
    return true;
}

void manager::clearBusy() {
    std::lock_guard lk(mu_);
    busy_ = false;
}

void manager::setWantOn(bool v) {
    std::lock_guard lk(mu_);
    wantOn_ = v;
}

void manager::setReport(std::optional<Description> report, std::shared_ptr<OneShot> stop) {
    std::lock_guard lk(mu_);
    report_ = std::move(report);
    stop_ = std::move(stop);
}

// Both fields are moved out and reset, so each stored report reaches one caller only; a second
// call gets empty values.
std::pair<std::optional<Description>, std::shared_ptr<OneShot>> manager::takeReport() {
    std::lock_guard lk(mu_);
    auto r = std::make_pair(std::move(report_), std::move(stop_));
    report_.reset();
    stop_.reset();
    return r;
}

namespace {

// "42" gives 42, while "4a", "" or null give 0. Any value above 1000000000 also gives 0, so the
// int conversion never overflows.
int parseBuild(const char* text) {
    // A build number that is not a plain decimal number counts as 0 (self-update off).
    if (!text || !*text) return 0;
    long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        v = v * 10 + (*p - '0');
        if (v > 1000000000) return 0;
    }
    return int(v);
}

// VRSVC_TIMINGS="watchdogTick=200,reportEvery=500": shorter timings (milliseconds) for tests.
void applyTimings(Timings& t, const char* spec) {
    // Each comma-separated item is key=milliseconds. An item without "=", with a value that is not
    // positive, or with an unknown key is ignored. strtol stops at the first non-digit, so "200ms"
    // reads as 200. The poll counts and the two update timeouts cannot be set this way.
    if (!spec) return;
    std::stringstream in(spec);
    std::string item;
    while (std::getline(in, item, ',')) {
        auto eq = item.find('=');
        if (eq == std::string::npos) continue;
        std::string key = item.substr(0, eq);
        long v = std::strtol(item.c_str() + eq + 1, nullptr, 10);
        if (v <= 0) continue;
        ms d{v};
        if (key == "tunnelPoll") t.tunnelPoll = d;
        else if (key == "stopPoll") t.stopPoll = d;
        else if (key == "watchdogTick") t.watchdogTick = d;
        else if (key == "watchdogProbe") t.watchdogProbe = d;
        else if (key == "reportEvery") t.reportEvery = d;
        else if (key == "reportTimeout") t.reportTimeout = d;
        else if (key == "autoconnectStep") t.autoconnectStep = d;
        else if (key == "updatePause") t.updatePause = d;
        else if (key == "updateCheck") t.updateCheck = d;
        else if (key == "updateWake") t.updateWake = d;
        else if (key == "probePause") t.probe.pause = d;
    }
}

}  // namespace

// exePath stays empty when the executable's own path cannot be found, and install then fails on
// it.
Deps systemDeps() {
    Deps d;
    d.scm = &scm::system();
    auto exe = process::selfExe();
    if (exe) d.exePath = *exe;
    d.backendUrl = VRSVC_BACKEND_URL;
    d.probeHost = VRSVC_BACKEND_HOST;
    // A development backend, settable only in the service's own environment (root's).
    if (const char* url = std::getenv("VRSVC_DEV_BACKEND_URL"); url && *url) d.backendUrl = url;
    if (const char* host = std::getenv("VRSVC_DEV_BACKEND_HOST"); host && *host) d.probeHost = host;
    d.buildNumber = parseBuild(VRSVC_BUILD_NUMBER);
    applyTimings(d.t, std::getenv("VRSVC_TIMINGS"));
    // The closures capture copies of the timings and the host, so they keep the values from this
    // point even if the returned Deps is changed later.
    Timings t = d.t;
    std::string host = d.probeHost;
    d.answers = [host, t](const std::string& server, ms limit) { return vr::answers(server, limit, host, t.probe); };
    d.tunnelBytes = [t] { return vr::tunnelBytes(kTunnelName, t.stats); };
    return d;
}

}  // namespace vr
