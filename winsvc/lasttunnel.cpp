// "last.json", autoconnect and the watchdog.
#include "lasttunnel.h"

#include "bringup.h"
#include "fileio.h"
#include "paths.h"
#include "platform/acl.h"

namespace vr {

// restrictToAdmins runs only after a successful write; a failure of either step is dropped.
void writeLast(const lastTunnel& req) {
    if (fs::writeWhole(lastPath(), encodeRequest(req), 0600)) restrictToAdmins(lastPath());
}

Result<lastTunnel> readLast() {
    auto text = fs::readAll(lastPath());
    if (!text) return fail(text.error());
    auto req = decodeRequest(*text);
    if (!req) return fail("last.json: " + req.error());
    // A request without endpoints is rejected here, so neither loop tries to bring up a tunnel
    // with nowhere to connect.
    if (req->bundle.endpointList().empty()) return fail("last.json: no endpoints");
    return req;
}

// The resume marker is removed before anything else, so it triggers a single run. The loop makes
// up to 5 bring-up attempts with linearly growing waits: with a 10 s step, the waits are 10, 20,
// 30 and 40 s. quit cuts any wait short.
void autoconnect(manager& m, const OneShot& quit) {
    bool resume = false;
    if (fs::exists(resumePath())) {
        fs::remove(resumePath());
        resume = true;
    }
    if (!fs::exists(autoconnectPath()) && !resume) return;
    auto last = readLast();
    if (!last) return;
    for (int tries = 1; tries <= 5; ++tries) {
        if (bringUp(m, *last)) return;
        if (tries == 5) return;
        if (quit.waitFor(m.deps().t.autoconnectStep * tries)) return;
    }
}

void watchdog(manager& m, const OneShot& quit) {
    const auto& d = m.deps();
    int failed = 0;
    auto check = [&] {
        auto s = m.snapshot();
        // Only a tunnel that is wanted on, with no bring-up at work, is checked; otherwise the
        // failure count restarts.
        if (!s.wantOn || s.busy) {
            failed = 0;
            return;
        }
        auto last = readLast();
        // An unreadable last.json skips this check without touching the count.
        if (!last) return;
        const auto& dns = last->bundle.dnsList();
        // Healthy means the tunnel service runs and, when the bundle names DNS servers, the first
        // one answers within watchdogProbe.
        bool healthy = tunnelRunning(d) && (dns.empty() || d.answers(dns.front(), d.t.watchdogProbe));
        if (healthy) {
            failed = 0;
            return;
        }
        if (++failed >= 3) {
            bringUp(m, *last);
            failed = 0;
        }
    };
    // A periodic tick; a tick that falls due while a check runs waits (one at most).
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now() + d.t.watchdogTick;
    for (;;) {
        auto wait = next - Clock::now();
        if (wait > wait.zero() && quit.waitFor(wait)) return;
        if (quit.fired()) return;
        check();
        next += d.t.watchdogTick;
        auto now = Clock::now();
        if (next <= now) {
            // Ticks missed during the check: one of them is run at once, the rest are dropped.
            auto missed = (now - next) / d.t.watchdogTick;
            next += d.t.watchdogTick * missed;
        }
    }
}

}  // namespace vr
