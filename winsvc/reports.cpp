// Session reporting and its log.
#include "reports.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "bringup.h"
#include "fileio.h"
#include "http.h"
#include "paths.h"
#include "text.h"

namespace vr {

namespace {

// A missing member reads as empty text, so absent and empty are treated alike.
std::string member(const Description& d, const char* name) {
    auto it = d.find(name);
    return it == d.end() ? std::string() : it->second;
}

// Reporting needs both a url and a secret; with either missing, no session starts and nothing is
// posted.
bool reportingOn(const Description& d) { return !member(d, "url").empty() && !member(d, "secret").empty(); }

// The session's loop: "alive" at every tick while the tunnel runs, "off" once it has gone.
void sessionLoop(Deps d, Description desc, std::string via, std::shared_ptr<OneShot> stop) {
    // Ticks are scheduled from the start and advanced by a fixed step, so the time spent posting
    // does not push later ticks back.
    auto next = std::chrono::steady_clock::now() + d.t.reportEvery;
    for (;;) {
        auto wait = next - std::chrono::steady_clock::now();
        // A negative wait is clamped to zero; a fired stop ends the loop without posting, leaving
        // the "off" report to stopReporting.
        if (stop->waitFor(wait > wait.zero() ? wait : wait.zero())) return;
        next += d.t.reportEvery;
        // Checked at every tick: once the tunnel is gone, this loop posts "off" itself and ends.
        if (!tunnelRunning(d)) {
            postReport(d, desc, "off", via);
            return;
        }
        postReport(d, desc, "alive", via);
    }
}

}  // namespace

std::string reportMessage(const Description& desc, const std::string& state, const std::string& via) {
    // nlohmann::json keeps object members sorted by name, which gives the order the header
    // promises.
    nlohmann::json j = {{"app_version", member(desc, "app_version")},
                        {"install_id", member(desc, "install_id")},
                        {"key_id", member(desc, "key_id")},
                        {"secret", member(desc, "secret")},
                        {"state", state},
                        {"via", via}};
    return j.dump();
}

void postReport(const Deps& d, const Description& desc, const std::string& state, const std::string& via) {
    auto res = http::request("POST", member(desc, "url"), reportMessage(desc, state, via), "application/json",
                             d.t.reportTimeout, false);
    // The log records the state and either the reply's status line or the request's failure text.
    logReport(d, state, res ? text::statusLine(res->status) : res.error());
}

void startReporting(manager& m, const Description& desc, const std::string& via) {
    if (!reportingOn(desc)) return;
    auto stop = std::make_shared<OneShot>();
    // The description and stop signal are stored before the "on" post and before the thread
    // starts, so stopReporting can find them.
    m.setReport(desc, stop);
    postReport(m.deps(), desc, "on", via);
    // The thread gets its own copies and shares only the stop signal; it is detached, so nothing
    // waits for it.
    std::thread(sessionLoop, m.deps(), desc, via, stop).detach();
}

void stopReporting(manager& m) {
    auto [desc, stop] = m.takeReport();
    if (!stop) return;
    stop->fire();
    // A session without a stored description reports with an empty one; the via is empty for
    // "off".
    postReport(m.deps(), desc.value_or(Description{}), "off", "");
}

void logReport(const Deps& d, const std::string& tag, const std::string& text) {
    static std::mutex appendMu;
    std::lock_guard lk(appendMu);
    std::string path = reportsLogPath();
    auto old = fs::readAll(path);
    std::string content = old ? *old : std::string();
    // Example: a 20000-byte log loses its first 11808 bytes, keeping the last 8192, before the new
    // line is added.
    if (content.size() > 16384) content.erase(0, content.size() - 8192);
    content += text::rfc3339Utc(d.now()) + " " + tag + " " + text + "\n";
    // The whole file is rewritten each time; the static mutex keeps two appends in this process
    // from overwriting each other.
    fs::writeWhole(path, content, 0644);
}

}  // namespace vr
