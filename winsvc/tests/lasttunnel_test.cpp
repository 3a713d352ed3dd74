// "last.json", autoconnect and the watchdog, on an in-memory service manager with a scripted probe.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "bringup.h"
#include "fileio.h"
#include "lasttunnel.h"
#include "lifecycle_util.h"
#include "reports.h"

namespace {

using namespace lifecycle;

// Drives the tunnel manager through bring-up, autoconnect and the watchdog, with FakeScm standing
// in for the service manager and answer() standing in for every reachability probe. answer() tells
// the probes apart only by their time limit. The request built by requestJson carries try_ms 700,
// so a 700 ms probe is a bring-up; any other limit is counted as a watchdog check. WatchdogTest
// replaces the fixed answers with a script and records the check count at each bring-up, so a test
// can assert after which failed check a rebuild came. The counters and script are shared with the
// watchdog thread under mu.
constexpr int kTryMs = 700;            // the bring-up's probe limit
constexpr auto kWatchdogProbe = 41ms;  // the watchdog's probe limit: tells the two probes apart

// Splices the endpoints JSON in as raw text, so tests can pass "[]" or "null" as well as a list.
// Its try_ms is kTryMs, and that is what lets answer() recognise the bring-up's probe.
std::string requestJson(const std::string& endpoints) {
    return R"({"bundle":{"interface":{"private_key":"cHJpdmF0ZQ==","address":"10.66.0.2/32","mtu":1420,)"
           R"("dns":["10.66.0.1"]},"peer":{"public_key":"cHVibGlj","allowed_ips":["0.0.0.0/0"]},)"
           R"("endpoints":)" + endpoints + R"(},"try_ms":)" + std::to_string(kTryMs) + "}";
}
const std::string kOneEndpoint = R"([{"kind":"ip","host":"198.51.100.7","port":51820}])";

class LastTunnelTest : public ::testing::Test {
protected:
    // Points the manager's dependencies at the fake service manager and at answer(). The 1 ms
    // tunnel and stop polls keep each wait on a service state change short.
    LastTunnelTest() {
        d.scm = &scm;
        d.exePath = "/usr/bin/vrsvc";
        d.t.tunnelPoll = 1ms;
        d.t.stopPoll = 1ms;
        d.t.watchdogProbe = kWatchdogProbe;
        // Every probe, whatever its target, is routed to answer(), which looks only at the limit.
        d.answers = [this](const std::string&, vr::ms limit) { return answer(limit); };
    }

    void SetUp() override {
        if (!vrtest::isRoot()) GTEST_SKIP() << "the tunnel configuration is handed to root";
    }

    // A bring-up probe returns bringUpAnswers and is not counted. Every other probe counts as one
    // check and succeeds. The lock is needed because the watchdog probes from its own thread while
    // the test reads checks.
    virtual bool answer(vr::ms limit) {
        std::lock_guard lk(mu);
        if (limit == vr::ms(kTryMs)) return bringUpAnswers;
        ++checks;
        return true;
    }

    // Goes through the real decoder and vr::writeLast, so the file is exactly what the service
    // itself would save.
    void writeLast(const std::string& endpoints) {
        auto req = vr::decodeRequest(requestJson(endpoints));
        ASSERT_TRUE(req) << req.error();
        vr::writeLast(*req);
    }

    DataDir data;
    FakeScm scm;
    vr::Deps d;
    std::mutex mu;
    bool bringUpAnswers = true;
    int checks = 0;
};

TEST_F(LastTunnelTest, LastJsonKeepsTheGivenOrderNullsAndOwnerOnlyMode) {
    auto req = vr::decodeRequest(
        R"({"report":{"secret":"s","install_id":"i","app_version":"0.1.42"},"try_ms":0,)"
        R"("bundle":{"endpoints":[{"port":443,"host":"2001:db8::1","kind":"backup"}],)"
        R"("peer":{"keepalive":15,"public_key":"P"},"interface":{"mtu":1280,"address":"10.0.0.2/32",)"
        R"("awg":{"S1":15,"Jc":4,"H1":"1234"},"private_key":"K"}}})");
    ASSERT_TRUE(req);
    vr::manager m(d);
    ASSERT_TRUE(vr::bringUp(m, *req));

    // The members came in scrambled and some were left out. The file is written in one fixed
    // member order, with the absent dns and allowed_ips as null and the absent preshared_key as an
    // empty string. The awg and report keys are sorted, try_ms 0 becomes 12000, and the file ends
    // with a newline.
    EXPECT_EQ(vrtest::readFile(data.file("last.json")),
              R"({"bundle":{"interface":{"private_key":"K","address":"10.0.0.2/32","mtu":1280,"dns":null,)"
              R"("awg":{"H1":"1234","Jc":4,"S1":15}},"peer":{"public_key":"P","preshared_key":"",)"
              R"("allowed_ips":null,"keepalive":15},"endpoints":[{"kind":"backup","host":"2001:db8::1","port":443}]},)"
              R"("try_ms":12000,"report":{"app_version":"0.1.42","install_id":"i","secret":"s"}})"
              "\n");
    // The file holds the private key, so it must be readable and writable by its owner only, and
    // that owner must be root (uid 0).
    struct stat st{};
    ASSERT_EQ(::stat(data.file("last.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(LastTunnelTest, ReadLastRefusesWhatCannotBeUsed) {
    EXPECT_FALSE(vr::readLast());  // absent
    vrtest::writeFile(data.file("last.json"), R"({"bundle":{"endpoints":[{"host":)");
    EXPECT_FALSE(vr::readLast());  // damaged
    // Files that parse but whose endpoint list is empty or null are refused as well as absent or
    // damaged ones.
    writeLast("[]");
    EXPECT_FALSE(vr::readLast());
    writeLast("null");
    EXPECT_FALSE(vr::readLast());
    writeLast(kOneEndpoint);
    auto last = vr::readLast();
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(last->bundle.endpointList().at(0).host, "198.51.100.7");
    // tryMs comes back as written, not replaced with a default.
    EXPECT_EQ(last->tryMs, kTryMs);
}

TEST_F(LastTunnelTest, AutoconnectStartsOnlyWithAMarkerAndAUsableLastTunnel) {
    struct Case {
        const char* name;
        bool autoconnectMarker;
        bool resumeMarker;
        const char* last;  // endpoints, "damaged", or nullptr for no file
        // Expected number of service creations, one for each bring-up attempt.
        int tries;
    };
    // Either marker alone is enough, but only with a last.json holding at least one endpoint. A
    // missing, damaged or endpoint-less file means no attempt at all.
    const Case cases[] = {
        {"no marker", false, false, kOneEndpoint.c_str(), 0},
        {"autoconnect on", true, false, kOneEndpoint.c_str(), 1},
        {"resume after an update", false, true, kOneEndpoint.c_str(), 1},
        {"both markers", true, true, kOneEndpoint.c_str(), 1},
        {"autoconnect, disconnected before", true, false, nullptr, 0},
        {"autoconnect, damaged file", true, false, "damaged", 0},
        {"autoconnect, no endpoints", true, false, "[]", 0},
        {"resume, damaged file", false, true, "damaged", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh DataDir per case points ProgramData at a new folder, so markers and files from
        // one case cannot reach the next. fresh.file resolves the data folder on each call and so
        // follows it.
        DataDir fresh;
        FakeScm fakeScm;
        // A new FakeScm per case keeps creates() counting only this case's attempts.
        d.scm = &fakeScm;
        if (c.autoconnectMarker) vrtest::writeFile(fresh.file("autoconnect"), "1");
        if (c.resumeMarker) vrtest::writeFile(fresh.file("resume-after-update"), "1");
        if (c.last && std::string(c.last) == "damaged") vrtest::writeFile(fresh.file("last.json"), "{\"bundle\":");
        else if (c.last) writeLast(c.last);

        vr::manager m(d);
        vr::OneShot quit;
        vr::autoconnect(m, quit);

        EXPECT_EQ(fakeScm.creates(), c.tries);
        EXPECT_EQ(m.snapshot().wantOn, c.tries > 0);
        EXPECT_EQ(m.snapshot().state, c.tries > 0 ? "on" : "off");
        // The resume marker is gone after every case, whatever the outcome. The autoconnect marker
        // is left exactly as it was.
        EXPECT_FALSE(vr::fs::exists(fresh.file("resume-after-update")));
        EXPECT_EQ(vr::fs::exists(fresh.file("autoconnect")), c.autoconnectMarker);
    }
}

TEST_F(LastTunnelTest, AutoconnectTriesFiveTimesWithGrowingPauses) {
    constexpr auto kStep = 40ms;
    d.t.autoconnectStep = kStep;
    // Every bring-up probe fails, so each try fails and autoconnect uses up all its tries.
    bringUpAnswers = false;  // no network at boot
    vrtest::writeFile(data.file("autoconnect"), "1");
    writeLast(kOneEndpoint);
    vr::manager m(d);
    vr::OneShot quit;

    vr::autoconnect(m, quit);

    auto times = scm.createTimes();
    ASSERT_EQ(times.size(), 5u);
    // The pause before try n+1 is at least n steps: 40, 80, 120 and 160 ms here, at least 400 ms
    // over the whole run.
    for (size_t n = 1; n < times.size(); ++n) EXPECT_GE(times[n] - times[n - 1], kStep * int(n)) << "after try " << n;
    // After the last failed try the tunnel is no longer wanted, the manager shows "error" and no
    // tunnel service is left behind.
    EXPECT_FALSE(m.snapshot().wantOn);
    EXPECT_EQ(m.snapshot().state, "error");
    EXPECT_FALSE(scm.exists(vr::kTunnelService));
}

// The watchdog with a script of probe answers: the n-th check through the tunnel gets script[n-1],
// later ones answer. Records after which check each rebuild came.
class WatchdogTest : public LastTunnelTest {
protected:
    // A 15 ms tick lets runs of several checks finish quickly.
    WatchdogTest() { d.t.watchdogTick = 15ms; }

    // Bring-ups always succeed here, and each records the check count at that moment; a bring-up
    // before any check records 0. onCheck runs under mu before the answer is returned, so whatever
    // it changes is in place before the watchdog acts on this check.
    bool answer(vr::ms limit) override {
        std::lock_guard lk(mu);
        if (limit == vr::ms(kTryMs)) {
            rebuilds.push_back(checks);
            return true;
        }
        ++checks;
        if (onCheck) onCheck(checks);
        // Example: script {false, true} answers check 1 with false, check 2 with true and every
        // later check with true.
        return checks <= int(script.size()) ? script[size_t(checks) - 1] : true;
    }

    int checkCount() {
        std::lock_guard lk(mu);
        return checks;
    }

    // Runs the watchdog until `until` checks were made, then ends it.
    void run(vr::manager& m, int until) {
        vr::OneShot quit;
        std::thread loop([&] { vr::watchdog(m, quit); });
        bool reached = vrtest::waitFor([&] { return checkCount() >= until; });
        quit.fire();
        loop.join();
        ASSERT_TRUE(reached);
    }

    // The tunnel is running and wanted without any bring-up having happened. The manager's state
    // therefore stays "off", which is why cases without a rebuild expect "off".
    void wantedTunnelUp(vr::manager& m) {
        writeLast(kOneEndpoint);
        scm.setState(vr::kTunnelService, State::Running);
        m.setWantOn(true);
    }

    std::vector<bool> script;
    std::vector<int> rebuilds;
    std::function<void(int)> onCheck;
};

TEST_F(WatchdogTest, RebuildsAtTheThirdFailedCheckInARow) {
    struct Case {
        std::vector<bool> script;
        std::vector<int> rebuildsAfter;
    };
    // Only three failures in a row trigger a rebuild, and the count starts over after one. Six
    // failures give rebuilds after checks 3 and 6. The success at check 4 in the last case pushes
    // the rebuild to check 7.
    const Case cases[] = {
        {{false, false, false}, {3}},
        {{false, false, true, false, false}, {}},
        {{false, true, false, false, true, false}, {}},
        {{false, false, false, false, false, false}, {3, 6}},
        {{true, false, false, true, false, false, false}, {7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.script));
        script = c.script;
        rebuilds.clear();
        checks = 0;
        vr::manager m(d);
        wantedTunnelUp(m);
        // Two checks beyond the script, both answering true, give a late rebuild time to show.
        run(m, int(c.script.size()) + 2);
        EXPECT_EQ(rebuilds, c.rebuildsAfter);
        // A rebuild is a real bring-up, so it leaves the manager "on".
        EXPECT_EQ(m.snapshot().state, c.rebuildsAfter.empty() ? "off" : "on");
    }
}

TEST_F(WatchdogTest, TunnelServiceGoneCountsAsFailedCheck) {
    vr::manager m(d);
    wantedTunnelUp(m);
    // The service still exists but is not running, which the watchdog can see without a probe.
    scm.setState(vr::kTunnelService, State::Stopped);
    vr::OneShot quit;
    std::thread loop([&] { vr::watchdog(m, quit); });
    bool rebuilt = vrtest::waitFor([&] { return scm.creates() == 1; });
    // The rebuilt tunnel answers, so the checks go on without another rebuild.
    bool checked = vrtest::waitFor([&] { return checkCount() >= 3; });
    quit.fire();
    loop.join();
    ASSERT_TRUE(rebuilt);
    ASSERT_TRUE(checked);
    // Still exactly one create after further checks: the rebuilt service runs and those checks
    // succeed.
    EXPECT_EQ(scm.creates(), 1);
    EXPECT_EQ(rebuilds, std::vector<int>{0});  // no probe failed: the service was not running
}

// Two failed checks, then a pause of twenty ticks in which the watchdog must not probe, then failures
// again. A bring-up in progress or an unwanted tunnel resets the count; an unusable "last.json"
// only skips the checks.
TEST_F(WatchdogTest, PausesResetOrKeepTheCount) {
    enum class Pause { BringUpRunning, NotWanted, LastUnusable };
    struct Case {
        const char* name;
        Pause pause;
        int rebuildAfter;
    };
    // If the pause resets the count, check 3 starts a new run of three and the rebuild comes after
    // check 5. If the count is kept, check 3 is the third failure in a row.
    const Case cases[] = {
        {"bring-up running", Pause::BringUpRunning, 5},
        {"tunnel not wanted", Pause::NotWanted, 5},
        {"last.json unusable", Pause::LastUnusable, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = {false, false, false, false, false};
        rebuilds.clear();
        checks = 0;
        vr::manager m(d);
        wantedTunnelUp(m);
        // The pause begins inside the second check, so no tick can slip in between.
        onCheck = [&](int n) {
            if (n != 2) return;
            if (c.pause == Pause::BringUpRunning) {
                // Takes the busy flag as a running bring-up would hold it.
                ASSERT_TRUE(m.tryBusy());
            }
            if (c.pause == Pause::NotWanted) m.setWantOn(false);
            // A lone brace makes last.json unparsable.
            if (c.pause == Pause::LastUnusable) vrtest::writeFile(data.file("last.json"), "{");
        };
        vr::OneShot quit;
        std::thread loop([&] { vr::watchdog(m, quit); });
        ASSERT_TRUE(vrtest::waitFor([&] { return checkCount() >= 2; }));
        // Twenty ticks of 15 ms is 300 ms, in which an unpaused watchdog would have checked many
        // times.
        auto pauseEnds = std::chrono::steady_clock::now() + 20 * d.t.watchdogTick;
        vrtest::waitFor([&] { return std::chrono::steady_clock::now() >= pauseEnds; });
        EXPECT_EQ(checkCount(), 2) << "checked during the pause";
        // Each pause is ended by undoing its own cause. Checks 3 to 7 then follow; checks 6 and 7
        // lie past the script and answer true.
        if (c.pause == Pause::BringUpRunning) m.clearBusy();
        if (c.pause == Pause::NotWanted) m.setWantOn(true);
        if (c.pause == Pause::LastUnusable) writeLast(kOneEndpoint);
        bool reached = vrtest::waitFor([&] { return checkCount() >= 7; });
        quit.fire();
        loop.join();
        // Cleared after join and before the next case, because the hook holds references to this
        // case's manager and Case.
        onCheck = nullptr;
        ASSERT_TRUE(reached);
        EXPECT_EQ(rebuilds, std::vector<int>{c.rebuildAfter});
    }
}

TEST_F(WatchdogTest, RebuildReportsOffForTheOldSessionAndOnForTheNew) {
    Server sink;
    sink.on("/s", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    sink.start();
    auto req = vr::decodeRequest(requestJson(kOneEndpoint));
    ASSERT_TRUE(req);
    // Points the session reports at the sink, so each session's start and end is posted there.
    req->report = vr::Description{{"url", sink.url("/s")}, {"secret", "s"}};
    vr::manager m(d);
    ASSERT_TRUE(vr::bringUp(m, *req));
    script = {false, false, false};
    run(m, 5);
    vr::stopReporting(m);

    // The first bring-up is recorded at 0 checks and the rebuild after the third failed check.
    EXPECT_EQ(rebuilds, (std::vector<int>{0, 3}));
    std::vector<std::string> reports;
    for (const auto& h : sink.hits()) {
        auto j = nlohmann::json::parse(h.body);
        // Each post is reduced to its state and via.
        reports.push_back(j["state"].get<std::string>() + " " + j["via"].get<std::string>());
    }
    // via is the endpoint's kind, then host:port.
    const std::string via = "ip 198.51.100.7:51820";
    // The first session's on, its off with an empty via when the rebuild ends it, the new
    // session's on, and the off sent by stopReporting.
    EXPECT_EQ(reports, (std::vector<std::string>{"on " + via, "off ", "on " + via, "off "}));
}

}  // namespace
