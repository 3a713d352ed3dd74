// Bring-up sequencing on a scripted service manager and probe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "bringup.h"
#include "fakes.h"
#include "fileio.h"
#include "lasttunnel.h"

namespace {

using vrtest::FakeWorld;

vr::lastTunnel request(std::vector<std::string> endpoints, std::vector<std::string> dns = {"10.8.0.1"}, int64_t tryMs = 50) {
    vr::lastTunnel r;
    r.tryMs = tryMs;
    r.bundle.iface.privateKey = "k";
    r.bundle.iface.dns = dns;
    std::vector<vr::Endpoint> eps;
    for (auto& e : endpoints) {
        auto colon = e.rfind(':');
        eps.push_back({"ip", e.substr(0, colon), std::stoll(e.substr(colon + 1))});
    }
    r.bundle.endpoints = eps;
    return r;
}

// Each test gets a fresh temporary ProgramData, so confPath() and lastPath() resolve inside it,
// plus a fresh scripted world and a manager wired to it. Members are built in declaration order,
// so the environment is set before the manager is constructed.
class BringUp : public ::testing::Test {
protected:
    vrtest::TempDir dir;
    vrtest::ScopedEnv pd{"ProgramData", dir.path()};
    FakeWorld world;
    vrtest::FakeControl control{world};
    vr::manager m{vrtest::fakeDeps(world, control)};
};

TEST_F(BringUp, ThirdEndpointWins) {
    // The first endpoint stops with an exit code and the second runs but never answers. The third
    // is unlisted, so it runs and answers, and it is the one that must win.
    world.modes = {{"10.0.0.1:1", "fail"}, {"10.0.0.2:2", "dead"}};
    world.exists = true;  // a tunnel service left from before
    // The leftover service runs an unrelated endpoint, so bring-up has to stop and delete it
    // before its first create.
    world.running = "10.9.9.9:9";
    auto via = vr::bringUp(m, request({"10.0.0.1:1", "10.0.0.2:2", "10.0.0.3:3"}));
    ASSERT_TRUE(via.ok()) << via.error();
    EXPECT_EQ(*via, "ip 10.0.0.3:3");
    auto s = m.snapshot();
    EXPECT_EQ(s.state, "on");
    EXPECT_EQ(s.via, "ip 10.0.0.3:3");
    EXPECT_TRUE(s.since.has_value());
    EXPECT_TRUE(s.wantOn);
    EXPECT_FALSE(s.busy);
    // Each attempt recreated the tunnel service; the dead one was stopped before the next.
    auto ev = world.eventsCopy();
    std::vector<std::string> starts;
    // rfind(prefix, 0) == 0 tests whether the text starts with the prefix; it only looks at
    // position 0.
    for (auto& e : ev) if (e.rfind("start", 0) == 0) starts.push_back(e);
    EXPECT_EQ(starts, (std::vector<std::string>{"start 10.0.0.1:1", "start 10.0.0.2:2", "start 10.0.0.3:3"}));
    ASSERT_GE(ev.size(), 3u);
    // The leftover's stop and delete must come before anything else, including the first create.
    EXPECT_EQ(std::vector<std::string>(ev.begin(), ev.begin() + 2), (std::vector<std::string>{"stop", "delete"}))
        << "the old tunnel service is removed first";
    // The service command line is the executable path set by fakeDeps, the word "tunnel" and the
    // configuration path.
    EXPECT_NE(std::find(ev.begin(), ev.end(), "create /opt/vostrel/vrsvc tunnel " + vr::confPath()), ev.end());
    // last.json holds the request with the default applied, for the service alone to read.
    auto last = vr::readLast();
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last->tryMs, 50);
    // Both files hold key material, so exactly owner read and write are expected.
    struct stat st{};
    ASSERT_EQ(::stat(vr::lastPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(vr::confPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BringUp, AllEndpointsFailWithTheLastText) {
    world.modes = {{"10.0.0.1:1", "dead"}, {"10.0.0.2:2", "dead"}, {"[2001:db8::1]:443", "dead"}};
    // A tryMs of 0 asks for the default wait. The third endpoint is added by hand with kind
    // "backup" to show how an IPv6 host is bracketed in the error text.
    auto req = request({"10.0.0.1:1", "10.0.0.2:2"}, {"10.8.0.1"}, 0);
    req.bundle.endpoints->push_back({"backup", "2001:db8::1", 443});
    // try_ms 0 means 12 seconds; the scripted probe does not wait it out.
    auto via = vr::bringUp(m, req);
    ASSERT_FALSE(via.ok());
    // Only the last endpoint's failure text is returned, with that endpoint's address as the
    // prefix.
    EXPECT_EQ(via.error(), "[2001:db8::1]:443: no answer through the tunnel in 12s");
    EXPECT_EQ(m.snapshot().state, "error");
    EXPECT_EQ(m.snapshot().via, "");
    EXPECT_FALSE(m.snapshot().wantOn);
    // A failed bring-up removes the service it created and the stored request, leaving nothing to
    // restart from.
    EXPECT_FALSE(world.exists) << "no tunnel service remains";
    EXPECT_FALSE(vr::fs::exists(vr::lastPath()));
}

TEST_F(BringUp, ServiceFailureTexts) {
    world.modes = {{"10.0.0.1:1", "fail"}};
    auto via = vr::bringUp(m, request({"10.0.0.1:1"}));
    ASSERT_FALSE(via.ok());
    EXPECT_EQ(via.error(), "10.0.0.1:1: tunnel service stopped (exit 1066/3)");

    // The same manager is reused after a failure, so a failed bring-up does not block the next
    // one. "hang" never leaves StartPending, so the wait gives up with the did-not-start text.
    world.modes = {{"10.0.0.1:1", "hang"}};
    via = vr::bringUp(m, request({"10.0.0.1:1"}));
    ASSERT_FALSE(via.ok());
    EXPECT_EQ(via.error(), "10.0.0.1:1: tunnel service did not start");
    EXPECT_EQ(m.snapshot().state, "error");
}

TEST_F(BringUp, NoEndpointsLeavesTheStateAlone) {
    // The state is preset to "on" to show that an empty endpoint list is refused before any state
    // change or service call.
    m.set("on", "ip 1.2.3.4:5");
    auto via = vr::bringUp(m, request({}));
    ASSERT_FALSE(via.ok());
    EXPECT_EQ(via.error(), "no endpoints");
    EXPECT_EQ(m.snapshot().state, "on");
    EXPECT_TRUE(world.eventsCopy().empty());
}

TEST_F(BringUp, WithoutDnsARunningServiceIsEnough) {
    world.modes = {{"10.0.0.1:1", "dead"}};
    // The empty DNS list makes the running service state enough for success. The "dead" endpoint
    // would fail the probe, but the probe is never called.
    auto via = vr::bringUp(m, request({"10.0.0.1:1"}, {}));
    ASSERT_TRUE(via.ok());
    EXPECT_EQ(world.answersCalls, 0);
    EXPECT_EQ(vr::render("10.0.0.1:1", request({"10.0.0.1:1"}, {}).bundle).find("DNS"), std::string::npos);
}

TEST_F(BringUp, UnwritableConfigurationStopsAtOnce) {
    // A plain file stands where the ProgramData directory should be, so creating the configuration
    // folder fails with the system's error text.
    vrtest::writeFile(dir.file("blocker"), "x");
    vrtest::ScopedEnv bad("ProgramData", dir.file("blocker"));  // "Vostrel" cannot be made under a file
    auto via = vr::bringUp(m, request({"10.0.0.1:1", "10.0.0.2:2"}));
    ASSERT_FALSE(via.ok());
    EXPECT_NE(via.error().find("Not a directory"), std::string::npos) << via.error();
    EXPECT_EQ(m.snapshot().state, "error");
    // The configuration write fails before the first endpoint, and no start follows for either
    // endpoint.
    for (auto& e : world.eventsCopy()) EXPECT_EQ(e.rfind("start", 0), std::string::npos);
}

TEST_F(BringUp, SecondBringUpIsRefusedWhileTheFirstRuns) {
    world.modes = {{"10.0.0.1:1", "hang"}};
    // This manager gets its own deps, so only it is slowed, not the fixture's m.
    auto deps = vrtest::fakeDeps(world, control);
    deps.t.tunnelPoll = vr::ms(20);  // the first bring-up takes about 1.6 s
    vr::manager slow(deps);
    std::thread first([&] { EXPECT_EQ(vr::bringUp(slow, request({"10.0.0.1:1"})).error(), "10.0.0.1:1: tunnel service did not start"); });
    // The wait for busy guarantees that the second call overlaps the first rather than running
    // after it.
    ASSERT_TRUE(vrtest::waitFor([&] { return slow.snapshot().busy; }));
    auto second = vr::bringUp(slow, request({"10.0.0.2:2"}));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "already connecting");
    EXPECT_TRUE(slow.snapshot().busy) << "the first goes on";
    first.join();
    EXPECT_FALSE(slow.snapshot().busy);
}

// The clock lambda captures clock by reference, so later assignments move the time the manager
// sees.
TEST(ManagerSet, SinceFollowsOn) {
    vr::Deps d;
    int64_t clock = 1000;
    d.now = [&] { return std::chrono::system_clock::time_point(std::chrono::seconds(clock)); };
    vr::manager m(d);
    // since is recorded only on entering "on". Staying "on" keeps it, and any other state clears
    // it.
    m.set("connecting", "");
    EXPECT_FALSE(m.snapshot().since);
    m.set("on", "ip a:1");
    EXPECT_EQ(m.snapshot().since->time_since_epoch(), std::chrono::seconds(1000));
    clock = 2000;
    m.set("on", "ip b:2");
    EXPECT_EQ(m.snapshot().since->time_since_epoch(), std::chrono::seconds(1000)) << "kept while on";
    EXPECT_EQ(m.snapshot().via, "ip b:2");
    m.set("error", "");
    EXPECT_FALSE(m.snapshot().since);
    m.set("on", "ip c:3");
    EXPECT_EQ(m.snapshot().since->time_since_epoch(), std::chrono::seconds(2000));
}

}  // namespace
