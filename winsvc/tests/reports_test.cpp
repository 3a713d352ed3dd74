// Session reports against a loopback sink, and the report log's format, trimming and appends.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

#include "fileio.h"
#include "lifecycle_util.h"
#include "oneshot.h"
#include "reports.h"

namespace {

using namespace lifecycle;
using vr::Description;

// Tests session reporting and the report log against loopback HTTP and HTTPS servers. The fixture
// fixes the clock with fixedNow so every log line begins with the same timestamp, and it shortens
// the alive interval so a session produces several reports quickly. startReporting posts "on" and
// starts a loop that posts "alive" while the tunnel service runs and "off" once it stops.
// stopReporting ends the session with an "off" of its own. Each post also becomes a line in
// reports.log, and postReport and logReport are driven directly to pin the log's format, trimming
// and concurrent appends.
class ReportsTest : public ::testing::Test {
protected:
    ReportsTest() {
        d.scm = &scm;
        d.now = fixedNow;
        // 150 ms between alive reports keeps the session tests short.
        d.t.reportEvery = 150ms;
        d.t.reportTimeout = 2000ms;
    }

    // The sink answers every report with `status`.
    void startSink(int status = 200) {
        // Every request to /session gets the given status and a small JSON body.
        sink.on("/session", [status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content("{\"ok\":true}", "application/json");
        });
        sink.start();
    }

    // Holds a url and a note besides the reported members; message() shows that neither is sent.
    Description desc() const {
        return {{"url", sink.url("/session")}, {"install_id", "inst-1"}, {"secret", "s3cret"},
                {"key_id", "k7"}, {"app_version", "0.1.42"}, {"note", "kept, not sent"}};
    }

    std::vector<std::string> logLines() { return lines(vrtest::readFile(data.file("reports.log"))); }

    // The exact body expected: members in key order, url and note left out, state and via added.
    static std::string message(const std::string& state, const std::string& via) {
        return R"({"app_version":"0.1.42","install_id":"inst-1","key_id":"k7","secret":"s3cret","state":")" + state +
               R"(","via":")" + via + R"("})";
    }

    DataDir data;
    FakeScm scm;
    vr::Deps d;
    Server sink;
};

const std::string kVia = "ip 198.51.100.7:51820";

TEST_F(ReportsTest, SessionPostsOnAliveOffWithTheirMembersAndLogsEach) {
    startSink();
    // The reporting loop watches the tunnel service, so it is marked Running before the session
    // starts.
    scm.setState(vr::kTunnelService, State::Running);
    vr::manager m(d);

    vr::startReporting(m, desc(), kVia);
    // "on" is posted and logged before startReporting returns.
    ASSERT_EQ(sink.hits().size(), 1u);
    ASSERT_EQ(logLines().size(), 1u);

    // Three log lines mean "on" and at least two alive reports.
    ASSERT_TRUE(vrtest::waitFor([&] { return logLines().size() >= 3; }));
    vr::stopReporting(m);

    auto hits = sink.hits();
    ASSERT_GE(hits.size(), 4u);
    EXPECT_EQ(hits.front().body, message("on", kVia));
    for (size_t i = 1; i + 1 < hits.size(); ++i) EXPECT_EQ(hits[i].body, message("alive", kVia));
    // The closing off sent by stopReporting carries an empty via.
    EXPECT_EQ(hits.back().body, message("off", ""));
    for (const auto& h : hits) {
        EXPECT_EQ(h.method, "POST");
        EXPECT_EQ(h.contentType, "application/json");
    }

    auto log = logLines();
    // Exactly one log line per post, in the same order.
    ASSERT_EQ(log.size(), hits.size());
    EXPECT_EQ(log.front(), "2026-10-07T01:36:56Z on 200 OK");
    for (size_t i = 1; i + 1 < log.size(); ++i) EXPECT_EQ(log[i], "2026-10-07T01:36:56Z alive 200 OK");
    EXPECT_EQ(log.back(), "2026-10-07T01:36:56Z off 200 OK");

    // The session is over: a later stop sends nothing.
    vr::stopReporting(m);
    EXPECT_EQ(sink.hits().size(), hits.size());
}

TEST_F(ReportsTest, LoopThatSawTheTunnelGoSendsOffAndTheNextStopASecondOne) {
    startSink();
    scm.setState(vr::kTunnelService, State::Running);
    vr::manager m(d);

    vr::startReporting(m, desc(), kVia);
    ASSERT_TRUE(vrtest::waitFor([&] { return logLines().size() >= 2; }));  // on, alive
    scm.setState(vr::kTunnelService, State::Stopped);
    // Stopping the service makes the loop send its own off, with the via still set.
    ASSERT_TRUE(vrtest::waitFor([&] { return sink.hits().back().body == message("off", kVia); }));

    vr::stopReporting(m);
    auto hits = sink.hits();
    ASSERT_GE(hits.size(), 4u);
    // Log lines can trail the posts, so this waits until both counts agree before comparing.
    ASSERT_TRUE(vrtest::waitFor([&] { return logLines().size() == hits.size(); }));
    EXPECT_EQ(hits[hits.size() - 2].body, message("off", kVia));
    EXPECT_EQ(hits.back().body, message("off", ""));
    auto log = logLines();
    EXPECT_EQ(log[log.size() - 2], "2026-10-07T01:36:56Z off 200 OK");
    EXPECT_EQ(log.back(), "2026-10-07T01:36:56Z off 200 OK");
}

TEST_F(ReportsTest, WithoutUrlOrSecretNothingIsSentOrLogged) {
    startSink();
    scm.setState(vr::kTunnelService, State::Running);
    struct Case {
        const char* name;
        Description desc;
    };
    // A missing or empty url or secret each disable the session entirely.
    const Case cases[] = {
        {"empty secret", {{"url", sink.url("/session")}, {"secret", ""}, {"install_id", "i"}}},
        {"no secret", {{"url", sink.url("/session")}, {"install_id", "i"}}},
        {"empty url", {{"url", ""}, {"secret", "s"}}},
        {"no url", {{"secret", "s"}}},
        {"empty description", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vr::manager m(d);
        vr::startReporting(m, c.desc, kVia);
        vr::stopReporting(m);
        EXPECT_TRUE(sink.hits().empty());
        // Not even an empty log file is made.
        EXPECT_FALSE(vr::fs::exists(data.file("reports.log")));
    }
}

TEST_F(ReportsTest, LogShowsTheStatusLineOrTheFailure) {
    // A fresh server for each status; the log line carries the status code and its reason phrase.
    for (int status : {200, 404, 503}) {
        Server s;
        s.on("/r", [status](const httplib::Request&, httplib::Response& res) { res.status = status; });
        s.start();
        vr::postReport(d, {{"url", s.url("/r")}, {"secret", "x"}}, "alive", kVia);
    }
    // A port nobody listens on: the connection is refused.
    std::string closedUrl;
    {
        // Started and destroyed inside this block, so its port no longer accepts connections when
        // the report is posted.
        Server s;
        s.on("/r", [](const httplib::Request&, httplib::Response&) {});
        s.start();
        closedUrl = s.url("/r");
    }
    vr::postReport(d, {{"url", closedUrl}, {"secret", "x"}}, "off", "");

    auto log = logLines();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "2026-10-07T01:36:56Z alive 200 OK");
    EXPECT_EQ(log[1], "2026-10-07T01:36:56Z alive 404 Not Found");
    EXPECT_EQ(log[2], "2026-10-07T01:36:56Z alive 503 Service Unavailable");
    EXPECT_EQ(log[3].rfind("2026-10-07T01:36:56Z off ", 0), 0u) << log[3];
    // A failure line starts with the time and state and names the url it could not reach.
    EXPECT_NE(log[3].find(closedUrl), std::string::npos) << log[3];
}

TEST_F(ReportsTest, AnAnswerThatNeverComesIsCutAtTheLimit) {
    vr::OneShot release;
    Server s;
    // The handler holds the response for up to 30 s, far beyond the 300 ms report timeout.
    s.on("/slow", [&release](const httplib::Request&, httplib::Response& res) {
        release.waitFor(30s);
        res.status = 200;
    });
    s.start();
    d.t.reportTimeout = 300ms;

    vr::postReport(d, {{"url", s.url("/slow")}, {"secret", "x"}}, "on", kVia);
    // Releasing the handler lets the server stop when s is destroyed instead of waiting out the 30
    // s.
    release.fire();

    auto log = logLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("2026-10-07T01:36:56Z on ", 0), 0u);
    // The line records the cut-off rather than a status.
    EXPECT_EQ(log[0].find("200 OK"), std::string::npos) << log[0];
}

TEST_F(ReportsTest, HttpsReportIsVerifiedAgainstTheConfiguredCa) {
    vrtest::TempDir certs;
    TestCa ca = makeTestCa(certs);
    Server s(ca.cert, ca.key);
    s.on("/session", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    s.start();
    Description desc{{"url", s.url("/session")}, {"secret", "s"}};

    {
        // A store that does not hold the test CA: the server is not trusted.
        vrtest::TempDir other;
        // A second, unrelated CA that the server's certificate does not chain to.
        TestCa stranger = makeTestCa(other);
        vrtest::ScopedEnv store("SSL_CERT_FILE", stranger.ca);
        // With SSL_CERT_FILE naming the stranger CA the handshake is refused, so no request
        // reaches a handler and no hit is recorded.
        vr::postReport(d, desc, "on", kVia);
    }
    EXPECT_TRUE(s.hits().empty());
    {
        vrtest::ScopedEnv store("SSL_CERT_FILE", ca.ca);
        vr::postReport(d, desc, "off", "");
    }
    ASSERT_EQ(s.hits().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(s.hits()[0].body)["state"], "off");

    auto log = logLines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("2026-10-07T01:36:56Z on ", 0), 0u);
    // The refused post is still logged, with a failure in place of a status.
    EXPECT_NE(log[0], "2026-10-07T01:36:56Z on 200 OK");
    EXPECT_EQ(log[1], "2026-10-07T01:36:56Z off 200 OK");
}

TEST_F(ReportsTest, LogOverLimitKeepsItsLast8192Bytes) {
    struct Case {
        size_t size;
        bool trimmed;
    };
    // 16384 bytes is kept whole; one byte more and the log is cut to its last 8192 bytes before
    // the new line is added.
    for (auto c : {Case{16384, false}, Case{16385, true}}) {
        SCOPED_TRACE(c.size);
        std::string old;
        for (size_t i = 0; old.size() < c.size; ++i) old += "line " + std::to_string(i) + "\n";
        // Cut to the exact size, possibly mid-line, because trimming goes by bytes and not by
        // lines.
        old.resize(c.size);
        vrtest::writeFile(data.file("reports.log"), old);

        vr::logReport(d, "update-download", "download: 404 Not Found");

        // A logged line is the time, the kind and the message separated by spaces.
        std::string added = "2026-10-07T01:36:56Z update-download download: 404 Not Found\n";
        std::string want = c.trimmed ? old.substr(old.size() - 8192) + added : old + added;
        EXPECT_EQ(vrtest::readFile(data.file("reports.log")), want);
    }
}

TEST_F(ReportsTest, ConcurrentAppendsLoseNoLine) {
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) vr::logReport(d, "alive", "t" + std::to_string(t) + "-" + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();

    auto log = logLines();
    std::set<std::string> got(log.begin(), log.end());
    // 8 × 25 = 200 lines. The count catches duplicated or split lines, and the per-line check
    // below catches lost ones.
    ASSERT_EQ(log.size(), size_t(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(got.count("2026-10-07T01:36:56Z alive t" + std::to_string(t) + "-" + std::to_string(i)));
}

}  // namespace
