// End to end: the control service keeps a real tunnel without the app: it comes back after a
// restart with the resume marker, is rebuilt when its DNS stops answering, and each session is
// reported to a sink. Needs root (namespaces).
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "netkit.h"

namespace {

using netkit::Json;
using namespace std::chrono_literals;

// Adds the pid and a per-process counter, giving names such as vrl1234-0 and vrl1234-1. Each lab's
// namespaces then stay distinct, both within this process and from other runs.
std::string uniqueName() {
    static int n = 0;
    return "vrl" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

// A missing or unreadable file yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each search resumes one character past the previous match, so overlapping matches are counted
// too.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Shorter timings for the service, which inherits this process's environment.
class Timings {
public:
    // Overwrites any existing value. Because the service inherits this process's environment, the
    // object must exist before the service is installed.
    explicit Timings(const std::string& spec) { ::setenv("VRSVC_TIMINGS", spec.c_str(), 1); }
    ~Timings() { ::unsetenv("VRSVC_TIMINGS"); }
};

class Lifecycle : public ::testing::Test {
protected:
    // The order matters. The timings are set before install so the service sees them. The host
    // snapshot is taken before the lab creates anything, so TearDown can compare against it.
    void start(const std::string& timings) {
        timings_ = std::make_unique<Timings>(timings);
        before_ = netkit::hostSnapshot();
        lab_ = std::make_unique<netkit::Lab>(uniqueName());
        ASSERT_TRUE(lab_->up()) << lab_->error();
        ASSERT_TRUE(lab_->installService()) << lab_->error();
        host_ = lab_->server()["endpoints"][0]["host"];
        // Built as "ip HOST:PORT" from the first endpoint, the same form /state reports in its
        // "via" field.
        via_ = "ip " + host_ + ":" + std::to_string(int(lab_->server()["endpoints"][0]["port"]));
        std::string addr = lab_->server()["client"]["address"];
        clientAddr_ = addr.substr(0, addr.find('/'));
    }

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: creates network namespaces and a real tunnel";
    }

    // Logs are printed before the lab is destroyed, because destroying it removes the temporary
    // folder that holds them. The lab goes before the timings. The final snapshot comparison then
    // checks that uninstalling and bringing the server down left the host's routes, rules and
    // /run/wireguard as they were.
    void TearDown() override {
        if (!lab_) return;
        if (HasFailure()) {
            std::cerr << "--- DNS responder\n" << lab_->dnsLog();
            std::cerr << "--- services\n" << lab_->serviceLogs();
            std::cerr << "--- reports.log\n" << readFile(lab_->dataFile("reports.log"));
        }
        lab_.reset();
        timings_.reset();
        EXPECT_EQ(netkit::hostSnapshot(), before_) << "the host namespace changed";
    }

    // Offers every endpoint the server generated. The "report" key is added only when a report is
    // passed.
    netkit::Lab::Reply connect(const Json& report = nullptr) {
        Json req = {{"bundle", lab_->bundle(lab_->server()["endpoints"])}, {"try_ms", 5000}};
        if (!report.is_null()) req["report"] = report;
        return lab_->api("/connect", req.dump());
    }

    bool stateIs(const std::string& state) {
        // The 5-second read timeout keeps polling loops from waiting out the 120-second default on
        // one call.
        auto r = lab_->api("/state", {}, 5s);
        return r.json.is_object() && r.json.value("state", "") == state;
    }

    // The trailing space matches only the "tunnel" subcommand, not other arguments that begin with
    // "tunnel".
    std::vector<int> tunnelProcesses() { return lab_->clientProcesses(netkit::vrsvcPath() + " tunnel "); }

    // Pids of processes in the server namespace whose command line contains `needle`.
    std::vector<int> serverProcesses(const std::string& needle) {
        std::vector<int> found;
        // Works like Lab::clientProcesses, but over the server namespace, where the DNS responder
        // runs.
        std::istringstream pids(netkit::run({"ip", "netns", "pids", lab_->serverNs()}).out);
        for (int pid; pids >> pid;) {
            std::string cmd = readFile("/proc/" + std::to_string(pid) + "/cmdline");
            std::replace(cmd.begin(), cmd.end(), '\0', ' ');
            if (cmd.find(needle) != std::string::npos) found.push_back(pid);
        }
        return found;
    }

    std::unique_ptr<Timings> timings_;
    std::unique_ptr<netkit::Lab> lab_;
    std::string before_, host_, via_, clientAddr_;
};

TEST_F(Lifecycle, TunnelComesBackAfterARestartWithTheResumeMarker) {
    start("autoconnectStep=1000");
    auto r = connect();
    ASSERT_EQ(r.status, 200) << r.body;
    auto oldTunnel = tunnelProcesses();
    ASSERT_EQ(oldTunnel.size(), 1u);

    // The control service stops, and the tunnel goes down with the machine's shutdown.
    auto managers = lab_->clientProcesses(netkit::vrsvcPath() + " manager");
    // Stopping the manager first and then the tunnel mimics a shutdown. The manager's own stop
    // must not be what removes the tunnel.
    ASSERT_EQ(managers.size(), 1u);
    ASSERT_EQ(::kill(managers[0], SIGTERM), 0);
    ASSERT_TRUE(netkit::waitFor([&] { return lab_->clientProcesses(netkit::vrsvcPath() + " manager").empty(); }, 20s));
    ASSERT_EQ(::kill(oldTunnel[0], SIGTERM), 0);
    ASSERT_TRUE(netkit::waitFor([&] { return tunnelProcesses().empty() && !lab_->tunnelLinkExists(); }, 20s));
    // last.json remains and the autoconnect marker is absent, so only the resume marker written
    // next can explain the tunnel coming back.
    ASSERT_TRUE(std::filesystem::exists(lab_->dataFile("last.json")));
    ASSERT_FALSE(std::filesystem::exists(lab_->dataFile("autoconnect")));
    std::ofstream(lab_->dataFile("resume-after-update")) << "1";
    // Counts the probes already seen from the client, so the final check counts only queries made
    // after the restart.
    size_t probesBefore = occurrences(lab_->dnsLog(), "from " + clientAddr_);

    // The installer's restart of the control service; no app is involved from here on.
    auto installed = lab_->vrsvc({"install"});
    ASSERT_EQ(installed.code, 0) << installed.out;
    ASSERT_TRUE(netkit::waitFor([&] { return stateIs("on"); }, 60s)) << lab_->api("/state").body;

    EXPECT_EQ(lab_->api("/state").json, (Json{{"state", "on"}, {"via", via_}}));
    EXPECT_FALSE(std::filesystem::exists(lab_->dataFile("resume-after-update")));
    EXPECT_TRUE(lab_->tunnelLinkExists());
    auto newTunnel = tunnelProcesses();
    ASSERT_EQ(newTunnel.size(), 1u);
    // A different pid shows the tunnel was started anew rather than having survived.
    EXPECT_NE(newTunnel[0], oldTunnel[0]);
    // The bring-up's probe went through the new tunnel.
    EXPECT_GT(occurrences(lab_->dnsLog(), "from " + clientAddr_), probesBefore) << lab_->dnsLog();
}

TEST_F(Lifecycle, TunnelWhoseDnsStopsAnsweringIsRebuiltAtTheThirdCheck) {
    // Must equal the watchdogTick value in the timings below; the timing check is expressed in
    // ticks.
    constexpr auto kTick = 1500ms;
    start("watchdogTick=1500,watchdogProbe=700");
    auto r = connect();
    ASSERT_EQ(r.status, 200) << r.body;
    auto oldTunnel = tunnelProcesses();
    ASSERT_EQ(oldTunnel.size(), 1u);
    auto dnsd = serverProcesses("vr_dnsd");
    ASSERT_EQ(dnsd.size(), 1u);

    // The tunnel keeps running, but nothing answers through it any more.
    ASSERT_EQ(::kill(dnsd[0], SIGSTOP), 0);
    auto broke = std::chrono::steady_clock::now();
    // A rebuild shows up either as the state turning to "connecting" or as a set of tunnel
    // processes different from before.
    bool rebuilding = netkit::waitFor([&] { return stateIs("connecting") || tunnelProcesses() != oldTunnel; }, 30s);
    auto rebuilt = std::chrono::steady_clock::now();
    ::kill(dnsd[0], SIGCONT);
    ASSERT_TRUE(rebuilding);
    // Two failed checks, a tick apart, come before the one that rebuilds.
    EXPECT_GE(rebuilt - broke, 2 * kTick);

    ASSERT_TRUE(netkit::waitFor([&] { return stateIs("on"); }, 30s)) << lab_->api("/state").body;
    EXPECT_EQ(lab_->api("/state").json, (Json{{"state", "on"}, {"via", via_}}));
    auto newTunnel = tunnelProcesses();
    ASSERT_EQ(newTunnel.size(), 1u);
    EXPECT_NE(newTunnel[0], oldTunnel[0]);
}

TEST_F(Lifecycle, ReportSinkReceivesOnAliveOff) {
    start("reportEvery=1000");
    // The sink listens inside the client namespace, where the control service runs.
    httplib::Server sink;
    std::mutex mu;
    std::vector<std::string> bodies;
    sink.Post("/api/session/", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lk(mu);
        bodies.push_back(req.get_header_value("Content-Type") + " " + req.body);
        res.status = 200;
    });
    int port = 0;
    netkit::inNetns(lab_->clientNs(), [&] { port = sink.bind_to_any_port("127.0.0.1"); });
    ASSERT_GT(port, 0);
    std::thread serving([&] { sink.listen_after_bind(); });
    // Returns a copy taken under the lock, because the server thread appends concurrently.
    auto received = [&] {
        std::lock_guard lk(mu);
        return bodies;
    };

    Json report = {{"url", "http://127.0.0.1:" + std::to_string(port) + "/api/session/"},
                   {"install_id", "inst-e2e"}, {"secret", "dev-secret"}, {"key_id", "42"},
                   {"app_version", "0.1.42"}, {"platform", "linux"}};
    auto r = connect(report);
    // Three bodies means "on" plus at least two "alive" reports, which arrive about every 1000 ms
    // under reportEvery=1000.
    bool alive = r.status == 200 && netkit::waitFor([&] { return received().size() >= 3; }, 30s);
    auto d = lab_->api("/disconnect");
    bool off = netkit::waitFor([&] { return received().size() >= 4 && received().back().find("\"off\"") != std::string::npos; }, 20s);
    // The server is stopped and its thread joined before any assertion. A failing ASSERT returns
    // early, and destroying a joinable std::thread would terminate the process.
    sink.stop();
    serving.join();
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(alive);
    ASSERT_EQ(d.status, 200);
    ASSERT_TRUE(off);

    // nlohmann::json keeps object keys sorted, so dump() gives a fixed key order, and the
    // service's body must match it byte for byte. The expected body has no url and no platform.
    auto message = [](const std::string& state, const std::string& via) {
        return "application/json " + Json{{"app_version", "0.1.42"}, {"install_id", "inst-e2e"}, {"key_id", "42"},
                                          {"secret", "dev-secret"}, {"state", state}, {"via", via}}.dump();
    };
    auto got = received();
    EXPECT_EQ(got.front(), message("on", via_));
    for (size_t i = 1; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], message("alive", via_));
    EXPECT_EQ(got.back(), message("off", ""));

    std::istringstream log(readFile(lab_->dataFile("reports.log")));
    std::vector<std::string> tags;
    // Each log line is a UTC timestamp, the tag that was sent, and "200 OK".
    const std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (\S+) 200 OK$)");
    for (std::string l; std::getline(log, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        tags.push_back(m[1]);
    }
    // One log line per body received, in the same order.
    ASSERT_EQ(tags.size(), got.size());
    EXPECT_EQ(tags.front(), "on");
    EXPECT_EQ(tags.back(), "off");
    for (size_t i = 1; i + 1 < tags.size(); ++i) EXPECT_EQ(tags[i], "alive");
}

}  // namespace
