// Bring-up of the tunnel and the tunnel service's life cycle.
#include "bringup.h"

#include <thread>

#include "fileio.h"
#include "lasttunnel.h"
#include "paths.h"
#include "platform/acl.h"
#include "reports.h"
#include "text.h"

namespace vr {

namespace {

// render writes these keys in this fixed order whatever their order in the JSON, and skips any key
// that is absent; keys not in this list are never written.
constexpr const char* kAwgKeys[] = {"Jc", "Jmin", "Jmax", "S1", "S2", "S3", "S4", "H1",
                                    "H2", "H3", "H4", "I1", "I2", "I3", "I4", "I5"};

std::string awgValue(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    // Numbers are formatted by text::number, and every value ends up on one line.
    if (v.is_number()) return text::number(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    return v.dump();  // null, lists and objects: their JSON text, never a line break
}

// Joins with ", ", for example {"a", "b"} gives "a, b"; an empty list gives "".
std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += v[i];
    }
    return out;
}

}  // namespace

// A DNS line is written only when the list is non-empty. AllowedIPs is always written, empty when
// the list is absent. A keepalive of 0 becomes 25, so {keepalive 0} gives "PersistentKeepalive =
// 25".
std::string render(const std::string& endpoint, const Bundle& b) {
    std::string s;
    s += "[Interface]\n";
    s += "PrivateKey = " + b.iface.privateKey + "\n";
    s += "Address = " + b.iface.address + "\n";
    s += "MTU = " + std::to_string(b.iface.mtu) + "\n";
    if (!b.dnsList().empty()) s += "DNS = " + join(b.dnsList()) + "\n";
    if (b.iface.awg && b.iface.awg->is_object()) {
        for (const char* key : kAwgKeys) {
            auto it = b.iface.awg->find(key);
            if (it != b.iface.awg->end()) s += std::string(key) + " = " + awgValue(*it) + "\n";
        }
    }
    s += "\n";
    s += "[Peer]\n";
    s += "PublicKey = " + b.peer.publicKey + "\n";
    if (!b.peer.presharedKey.empty()) s += "PresharedKey = " + b.peer.presharedKey + "\n";
    s += "AllowedIPs = " + join(b.peer.allowedIps ? *b.peer.allowedIps : std::vector<std::string>{}) + "\n";
    s += "Endpoint = " + endpoint + "\n";
    s += "PersistentKeepalive = " + std::to_string(b.peer.keepalive == 0 ? 25 : b.peer.keepalive) + "\n";
    return s;
}

// The folder is made with 0755 and the file written with 0600, then access is narrowed further.
// The first failing step is returned and the rest are skipped.
vr::Status writeConfig(const std::string& text) {
    if (auto made = fs::makeDirs(dataDir(), 0755); !made) return made;
    if (auto wrote = fs::writeWhole(confPath(), text, 0600); !wrote) return wrote;
    return restrictToAdmins(confPath());
}

// Waits for at most stopPolls queries. A failed query also ends the wait, and remove() runs
// whether or not Stopped was seen.
void stopAndDelete(scm::Service& s, const Timings& t) {
    s.stop();
    for (int i = 0; i < t.stopPolls; ++i) {
        auto st = s.query();
        if (!st || st->state == scm::State::Stopped) break;
        std::this_thread::sleep_for(t.stopPoll);
    }
    s.remove();
}

// A fresh on-demand service is created for each attempt, and the caller removes any old one first.
// Polling stops at Running (success) or at Stopped (failure, with both exit codes). After
// tunnelPolls queries it gives up with "did not start".
vr::Status startTunnel(const Deps& d) {
    auto conn = d.scm->connect();
    if (!conn) return fail(conn.error());
    scm::ServiceConfig cfg;
    cfg.name = kTunnelService;
    cfg.displayName = "Вострель — туннель";
    cfg.start = scm::StartType::OnDemand;
    cfg.errorControl = scm::ErrorControl::Normal;
    cfg.commandLine = scm::commandLine({d.exePath, "tunnel", confPath()});
    cfg.dependencies = {"Nsi", "TcpIp"};
    cfg.sidUnrestricted = true;
    auto svc = (*conn)->create(cfg);
    if (!svc) return fail(svc.error());
    if (auto started = (*svc)->start(); !started) return started;
    for (int i = 0; i < d.t.tunnelPolls; ++i) {
        auto st = (*svc)->query();
        if (!st) return fail(st.error());
        if (st->state == scm::State::Running) return {};
        if (st->state == scm::State::Stopped)
            return fail("tunnel service stopped (exit " + std::to_string(st->win32Exit) + "/" +
                        std::to_string(st->specificExit) + ")");
        std::this_thread::sleep_for(d.t.tunnelPoll);
    }
    return fail("tunnel service did not start");
}

// When the service cannot be opened there is nothing to stop.
void stopTunnel(const Deps& d) {
    auto conn = d.scm->connect();
    if (!conn) return;
    auto svc = (*conn)->open(kTunnelService);
    if (!svc) return;
    stopAndDelete(**svc, d.t);
}

// Any failure to connect, open or query reads as not running.
bool tunnelRunning(const Deps& d) {
    auto conn = d.scm->connect();
    if (!conn) return false;
    auto svc = (*conn)->open(kTunnelService);
    if (!svc) return false;
    auto st = (*svc)->query();
    return st && st->state == scm::State::Running;
}

Result<std::string> connect(manager& m, ms perEndpoint, const Bundle& b) {
    const auto& d = m.deps();
    const auto& eps = b.endpointList();
    // An empty list fails before the state is touched.
    if (eps.empty()) return fail("no endpoints");
    m.set("connecting", "");
    std::string last;
    // For each endpoint, any earlier tunnel service is removed, the configuration is rewritten for
    // this address, and the service is started. Without DNS servers there is no probe, so the
    // first endpoint whose service starts wins. A failed configuration write ends the whole
    // bring-up at once; a failed start or probe only moves on to the next endpoint and keeps its
    // message.
    for (const auto& ep : eps) {
        std::string addr = endpointAddress(ep);
        stopTunnel(d);
        if (auto wrote = writeConfig(render(addr, b)); !wrote) {
            m.set("error", "");
            return fail(wrote.error());
        }
        if (auto started = startTunnel(d); !started) {
            last = addr + ": " + started.error();
            continue;
        }
        if (!b.dnsList().empty() && !d.answers(b.dnsList().front(), perEndpoint)) {
            last = addr + ": no answer through the tunnel in " + text::duration(perEndpoint);
            continue;
        }
        std::string via = ep.kind + " " + addr;
        m.set("on", via);
        return via;
    }
    // The last endpoint's service may still be running, so it is removed before the failure is
    // reported.
    stopTunnel(d);
    m.set("error", "");
    return fail(last);
}

Result<std::string> bringUp(manager& m, lastTunnel req) {
    // Only one bring-up at a time. Release clears the busy flag on every return path, including
    // failures.
    if (!m.tryBusy()) return fail("already connecting");
    struct Release {
        manager& m;
        ~Release() { m.clearBusy(); }
    } release{m};
    // Same default as the /connect route, so other callers of bringUp get it too.
    if (req.tryMs < 1) req.tryMs = 12000;
    stopReporting(m);
    auto via = connect(m, ms(req.tryMs), req.bundle);
    // On failure, reporting stays stopped, want-on is not set and last.json is not written.
    if (!via) return via;
    startReporting(m, req.report.value_or(Description{}), *via);
    m.setWantOn(true);
    writeLast(req);
    return via;
}

}  // namespace vr
