// The control API's routes, token check and answers, served in-process on a scripted world.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "api.h"
#include "bringup.h"
#include "fakes.h"
#include "fileio.h"

namespace {

// 48 characters, used for both file and header unless a case replaces one.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// Runs the real routes on loopback against a manager built on fakes.
class Api : public ::testing::Test {
protected:
    void SetUp() override {
        // The data directory and token file must exist before the first request; the token cases
        // below rewrite that file between requests.
        vr::fs::makeDirs(vr::dataDir(), 0755);
        vrtest::writeFile(vr::tokenPath(), kToken);
        vr::addRoutes(srv, m);
        // Any free loopback port is taken, so tests do not collide; the listen loop runs on its
        // own thread.
        port = srv.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { srv.listen_after_bind(); });
    }
    void TearDown() override {
        // stop ends listen_after_bind, so the join returns.
        srv.stop();
        thread.join();
    }
    // Defaults to POST with the valid token; an empty token sends no header at all rather than an
    // empty one.
    httplib::Result call(const std::string& path, const std::string& body = "", const std::string& token = kToken,
                         const std::string& method = "POST") {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(30);
        httplib::Headers h;
        if (!token.empty()) h.emplace("X-VR-Token", token);
        if (method == "GET") return c.Get(path, h);
        return c.Post(path, h, body, "application/json");
    }

    // Members are built in declaration order, so dir and pd exist before world, control and m, and
    // outlive them.
    vrtest::TempDir dir;
    vrtest::ScopedEnv pd{"ProgramData", dir.path()};
    vrtest::FakeWorld world;
    vrtest::FakeControl control{world};
    vr::manager m{vrtest::fakeDeps(world, control)};
    httplib::Server srv;
    int port = 0;
    std::thread thread;
};

// Two "ip" endpoints, then a "backup" one; try_ms keeps each failing try at 20 ms.
const char* kBundle = R"({"bundle": {"interface": {"dns": ["10.8.0.1"]},
    "endpoints": [{"kind": "ip", "host": "10.0.0.1", "port": 1}, {"kind": "ip", "host": "10.0.0.2", "port": 2},
                  {"kind": "backup", "host": "10.0.0.3", "port": 3}]}, "try_ms": 20})";

TEST_F(Api, TokenCheck) {
    struct Case { std::string file; std::string header; int status; };
    std::string upper = kToken;
    for (auto& ch : upper) ch = char(toupper(ch));
    std::string oneOff = kToken;
    oneOff.back() = '0';
    // The file may carry surrounding spaces and a line end, but the header must match exactly,
    // case included, with no changed or extra character. An empty or blank file refuses even an
    // empty header.
    for (const auto& c : std::vector<Case>{
             {kToken, kToken, 200},
             {std::string(kToken) + "\n", kToken, 200},
             {std::string("  ") + kToken + "\r\n", kToken, 200},
             {kToken, upper, 403},
             {kToken, oneOff, 403},
             {kToken, std::string(kToken) + "0", 403},
             {kToken, "", 403},
             {"", "", 403},
             {" \n", "", 403},
         }) {
        vrtest::writeFile(vr::tokenPath(), c.file);
        auto res = call("/state", "", c.header, "GET");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << "file=" << c.file << " header=" << c.header;
        // Every refusal carries the same plain-text body.
        if (c.status == 403) {
            EXPECT_EQ(res->body, "forbidden\n");
            EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
        }
    }
    vr::fs::remove(vr::tokenPath());
    // Without the file, even the former token is refused.
    EXPECT_EQ(call("/state", "", "", "GET")->status, 403) << "a missing token file refuses everything";
    EXPECT_EQ(call("/state", "", kToken, "GET")->status, 403);
}

TEST_F(Api, UnknownPathIs404WithoutTokenCheck) {
    // No token is sent, yet the answer is 404, so an unknown route is answered before the token is
    // checked.
    auto res = call("/nothing", "", "", "GET");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    // A trailing slash makes a different, unknown path.
    EXPECT_EQ(call("/state/", "", kToken, "GET")->status, 404);
}

TEST_F(Api, ConnectStateStatsDisconnect) {
    // The first endpoint fails outright, the second comes up dead, and the third is unlisted and
    // works; via names the kind and host:port of the one that worked.
    world.modes = {{"10.0.0.1:1", "fail"}, {"10.0.0.2:2", "dead"}};
    auto res = call("/connect", kBundle);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{\"via\":\"backup 10.0.0.3:3\"}\n");
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");

    EXPECT_EQ(call("/state", "", kToken, "GET")->body, "{\"state\":\"on\",\"via\":\"backup 10.0.0.3:3\"}\n");
    auto stats = nlohmann::json::parse(call("/stats")->body);
    // These counts come from the fake world.
    EXPECT_EQ(stats["rx"], 4096);
    EXPECT_EQ(stats["tx"], 1024);
    EXPECT_EQ(stats["via"], "backup 10.0.0.3:3");
    EXPECT_EQ(stats["since"], std::chrono::duration_cast<std::chrono::milliseconds>(m.snapshot().since->time_since_epoch()).count());
    // The text itself starts with rx, showing that members are written in name order.
    EXPECT_EQ(call("/stats")->body.find("{\"rx\""), 0u) << "members in name order";

    // The tunnel service dies on its own: the stored state stays, the answers say off and zeros.
    {
        // world.mu guards running, which the manager reads from the server thread.
        std::lock_guard lk(world.mu);
        world.running.clear();
    }
    // State answers follow the live service, while the stored snapshot still says "on".
    EXPECT_EQ(call("/state")->body, "{\"state\":\"off\",\"via\":\"backup 10.0.0.3:3\"}\n");
    EXPECT_EQ(call("/stats")->body, "{\"rx\":0,\"since\":0,\"tx\":0,\"via\":\"\"}\n");
    EXPECT_EQ(m.snapshot().state, "on");

    ASSERT_TRUE(vr::fs::exists(vr::lastPath()));
    // Disconnect, sent here as a GET, removes the file at lastPath() and the tunnel and clears
    // wantOn.
    EXPECT_EQ(call("/disconnect", "", kToken, "GET")->body, "{\"state\":\"off\"}\n");
    EXPECT_FALSE(vr::fs::exists(vr::lastPath()));
    EXPECT_FALSE(world.exists);
    EXPECT_FALSE(m.snapshot().wantOn);
    EXPECT_EQ(call("/state")->body, "{\"state\":\"off\",\"via\":\"\"}\n");
}

TEST_F(Api, ConnectFailureAnswers502WithTheText) {
    // With every endpoint dead, the error names the last one tried and the try time.
    world.modes = {{"10.0.0.1:1", "dead"}, {"10.0.0.2:2", "dead"}, {"10.0.0.3:3", "dead"}};
    auto res = call("/connect", kBundle);
    EXPECT_EQ(res->status, 502);
    EXPECT_EQ(res->body, "{\"error\":\"10.0.0.3:3: no answer through the tunnel in 20ms\"}\n");
    EXPECT_EQ(call("/state")->body, "{\"state\":\"error\",\"via\":\"\"}\n");
    EXPECT_EQ(call("/stats")->body, "{\"rx\":0,\"since\":0,\"tx\":0,\"via\":\"\"}\n");
    // An empty endpoint list is valid input, so it gets a 502 with "no endpoints", not a 400.
    res = call("/connect", R"({"bundle": {"endpoints": []}})");
    EXPECT_EQ(res->status, 502);
    EXPECT_EQ(res->body, "{\"error\":\"no endpoints\"}\n");
}

TEST_F(Api, BadConnectBodiesStartNoBringUp) {
    // A non-JSON body, a secret that is a number, an address with a line break and a fractional
    // try_ms.
    for (const char* body : {"not json", R"({"report": {"secret": 7}})",
                             R"({"bundle": {"interface": {"address": "10.0.0.2/32\n"}, "endpoints": [{"host": "h", "port": 1}]}})",
                             R"({"try_ms": 1.5})"}) {
        auto res = call("/connect", body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << body;
        EXPECT_EQ(res->body, "bad request\n");
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    }
    // No fake event was recorded, so these bodies are rejected before any bring-up starts.
    EXPECT_TRUE(world.eventsCopy().empty());
    EXPECT_EQ(m.snapshot().state, "off");
}

TEST_F(Api, ConcurrentConnectIsRefused) {
    // A "hang" endpoint keeps the first connect busy; a separate manager is built so its
    // tunnelPoll can be shortened.
    world.modes = {{"10.0.0.1:1", "hang"}};
    auto deps = vrtest::fakeDeps(world, control);
    deps.t.tunnelPoll = vr::ms(25);
    vr::manager slow(deps);
    httplib::Server s2;
    vr::addRoutes(s2, slow);
    int p2 = s2.bind_to_any_port("127.0.0.1");
    std::thread t2([&] { s2.listen_after_bind(); });
    std::thread first([&] {
        httplib::Client c("127.0.0.1", p2);
        c.set_read_timeout(30);
        auto r = c.Post("/connect", {{"X-VR-Token", kToken}}, R"({"bundle": {"endpoints": [{"host": "10.0.0.1", "port": 1}]}})", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 502);
        EXPECT_EQ(r->body, "{\"error\":\"10.0.0.1:1: tunnel service did not start\"}\n");
    });
    // The second request is sent only once the manager reports busy, so it is sure to overlap the
    // first.
    ASSERT_TRUE(vrtest::waitFor([&] { return slow.snapshot().busy; }));
    httplib::Client c("127.0.0.1", p2);
    auto second = c.Post("/connect", {{"X-VR-Token", kToken}}, kBundle, "application/json");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 502);
    EXPECT_EQ(second->body, "{\"error\":\"already connecting\"}\n");
    // The other routes are served meanwhile.
    EXPECT_EQ(c.Get("/state", {{"X-VR-Token", kToken}})->body, "{\"state\":\"connecting\",\"via\":\"\"}\n");
    first.join();
    s2.stop();
    t2.join();
}

TEST_F(Api, Settings) {
    // With no settings file, the answer is false.
    EXPECT_EQ(call("/settings", "", kToken, "GET")->body, "{\"autoconnect\":false}\n");
    EXPECT_EQ(call("/settings", R"({"autoconnect": true})")->body, "{\"autoconnect\":true}\n");
    // true is stored as the text "1".
    EXPECT_EQ(vrtest::readFile(vr::autoconnectPath()), "1");
    EXPECT_EQ(call("/settings", R"({"autoconnect": false})", kToken, "GET")->body, "{\"autoconnect\":true}\n")
        << "only POST changes";
    // "{}" turns the setting off by removing the file.
    EXPECT_EQ(call("/settings", "{}")->body, "{\"autoconnect\":false}\n") << "absent counts as false";
    EXPECT_FALSE(vr::fs::exists(vr::autoconnectPath()));
    // An empty body, an array, a text and a number are all refused; the value must be a JSON
    // boolean.
    for (const char* bad : {"", "[]", R"({"autoconnect": "yes"})", R"({"autoconnect": 1})"}) {
        auto res = call("/settings", bad);
        EXPECT_EQ(res->status, 400) << bad;
        EXPECT_EQ(res->body, "bad request\n");
    }
}

}  // namespace
