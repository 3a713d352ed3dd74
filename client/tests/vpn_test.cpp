// Tests of the control-service client against a stub service: token, states, stats, connect, polling.
#include "stubserver.h"
#include "testutil.h"
#include "vpn.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;
using namespace std::chrono_literals;

namespace {

// Harness for one test: a temporary ProgramData folder with a token, a stub control service, and a
// client that polls it every `poll`.
struct VpnHarness {
    QTemporaryDir programData;
    StubServer service;
    Vpn vpn;

    explicit VpnHarness(std::chrono::milliseconds poll = 2s) : vpn(Vpn::Options{.origin = service.origin(), .pollInterval = poll}) {
        // Set after the client is built; this works because the token path is worked out from
        // ProgramData on each call.
        qputenv("ProgramData", programData.path().toUtf8());
        writeToken("0123abcd\r\n");
    }
    // Creates the Vostrel folder if needed and overwrites the token file.
    void writeToken(const QByteArray& text) {
        QDir(programData.path()).mkpath("Vostrel");
        QFile file(programData.filePath("Vostrel/token"));
        file.open(QIODevice::WriteOnly);
        file.write(text);
    }
};

// Subscribes to state changes and gathers the first `count` states in order. The loop breaks
// before advancing the iterator, so it never waits for a state past the last one needed.
QCoro::Task<QList<VpnState>> collect(Vpn& vpn, int count) {
    QList<VpnState> seen;
    auto changes = vpn.changes();
    auto it = co_await changes.begin();
    for (;;) {
        seen.append(*it);
        if (seen.size() == count)
            break;
        co_await ++it;
    }
    co_return seen;
}

}  // namespace

// Leaves ProgramData unset; every harness sets its own.
TEST(Vpn, TokenPathFollowsProgramData) {
    qputenv("ProgramData", "/x/y");
    EXPECT_EQ(Vpn::tokenPath(), "/x/y/Vostrel/token");
    qunsetenv("ProgramData");
    EXPECT_EQ(Vpn::tokenPath(), "/var/lib/Vostrel/token");
}

// Only the exact lowercase names map to states. "ON", a missing state field and a non-object
// answer all read as off.
TEST(Vpn, StateTextsAndHeaders) {
    VpnHarness h;
    const struct {
        QByteArray answer;
        VpnState state;
    } cases[] = {
        {R"({"state":"on","via":"ip 1.2.3.4:51820"})", VpnState::on},
        {R"({"state":"connecting","via":""})", VpnState::connecting},
        {R"({"state":"error"})", VpnState::error},
        {R"({"state":"off"})", VpnState::off},
        {R"({"state":"ON"})", VpnState::off},
        {R"({"via":"x"})", VpnState::off},
        {R"([1])", VpnState::off},
    };
    for (const auto& c : cases) {
        h.service.route("GET", "/state", StubReply::json(200, c.answer));
        EXPECT_EQ(run(h.vpn.state()), c.state) << c.answer.toStdString();
    }
    // The request made by the last case, used to check the headers every call sends.
    const StubRequest& r = h.service.requests().last();
    EXPECT_EQ(r.headers.value("x-vr-token"), "0123abcd");  // trimmed
    EXPECT_EQ(r.headers.value("content-type"), "application/json; charset=utf-8");

    // The token is read afresh for every call.
    h.writeToken("fresh-token");
    run(h.vpn.state());
    EXPECT_EQ(h.service.requests().last().headers.value("x-vr-token"), "fresh-token");
}

// Against a refused origin, the reads fall back to defaults (off, zero stats, autoconnect false),
// while the actions throw VpnError.
TEST(Vpn, StoppedServiceOrMissingToken) {
    VpnHarness h;
    Vpn stopped(Vpn::Options{.origin = StubServer::refusedOrigin()});
    EXPECT_EQ(run(stopped.state()), VpnState::off);
    const VpnStats zero = run(stopped.stats());
    EXPECT_EQ(zero.rx, 0);
    EXPECT_EQ(zero.tx, 0);
    EXPECT_FALSE(zero.since);
    EXPECT_EQ(zero.via, "");
    EXPECT_FALSE(run(stopped.autoconnect()));
    EXPECT_THROW(run(stopped.connect({}, {}, 12s)), VpnError);
    EXPECT_THROW(run(stopped.disconnect()), VpnError);
    EXPECT_THROW(run(stopped.setAutoconnect(true)), VpnError);

    // Without a token file, the action fails before any request is sent, so the stub counts no
    // /disconnect call.
    QFile::remove(h.programData.filePath("Vostrel/token"));
    h.service.route("POST", "/disconnect", StubReply::json(200, R"({"state":"off"})"));
    EXPECT_THROW(run(h.vpn.disconnect()), VpnError);
    EXPECT_EQ(h.service.count("/disconnect"), 0);
}

// Numbers are truncated: 1.9 becomes 1 and 2.5 becomes 2. A since of 0, or of 0.5 (which truncates
// to 0), means no start time. 1700000000123.7 becomes 1700000000123 ms, in local time.
TEST(Vpn, StatsConversion) {
    const struct {
        const char* answer;
        qint64 rx, tx, since;  // since: -1 = none
        const char* via;
    } cases[] = {
        {R"({"rx":10,"tx":20,"since":0,"via":""})", 10, 20, -1, ""},
        {R"({"rx":1.9,"tx":2.5,"since":1700000000123.7,"via":"backup 5.6.7.8:443"})", 1, 2, 1700000000123,
         "backup 5.6.7.8:443"},
        {R"({})", 0, 0, -1, ""},
        {R"({"rx":5,"since":0.5})", 5, 0, -1, ""},
    };
    for (const auto& c : cases) {
        const VpnStats s = VpnStats::from(QJsonDocument::fromJson(c.answer).object());
        EXPECT_EQ(s.rx, c.rx) << c.answer;
        EXPECT_EQ(s.tx, c.tx);
        EXPECT_EQ(s.via, c.via);
        if (c.since < 0) {
            EXPECT_FALSE(s.since);
        } else {
            ASSERT_TRUE(s.since);
            EXPECT_EQ(s.since->toMSecsSinceEpoch(), c.since);
            EXPECT_EQ(s.since->timeSpec(), Qt::LocalTime);
        }
    }
    // A field of the wrong JSON type (a string count, a null since, a numeric via) throws VpnError
    // from from().
    for (const char* bad : {R"({"rx":"5"})", R"({"since":null})", R"({"via":3})"})
        EXPECT_THROW(VpnStats::from(QJsonDocument::fromJson(bad).object()), VpnError) << bad;

    // Through vpn.stats(), a malformed answer yields zero stats instead of an exception.
    VpnHarness h;
    h.service.route("GET", "/stats", StubReply::json(200, R"({"rx":"many"})"));
    EXPECT_EQ(run(h.vpn.stats()).rx, 0);
    h.service.route("GET", "/stats", StubReply::json(200, R"({"rx":7,"since":0,"tx":8,"via":"ip a"})"));
    EXPECT_EQ(run(h.vpn.stats()).tx, 8);
}

TEST(Vpn, ConnectRequestLimitAndFailures) {
    // The three results fit 30 s plus the try time for each endpoint, with a missing list counted
    // as one endpoint: 30+3×12 = 66, 30+12 = 42, and 30+0 = 30.
    EXPECT_EQ(Vpn::connectLimit(QJsonDocument::fromJson(R"({"endpoints":[{},{},{}]})").object(), 12s), 66s);
    EXPECT_EQ(Vpn::connectLimit(QJsonObject{}, 12s), 42s);
    EXPECT_EQ(Vpn::connectLimit(QJsonDocument::fromJson(R"({"endpoints":[]})").object(), 12s), 30s);

    VpnHarness h;
    h.service.route("POST", "/connect", StubReply::json(200, R"({"via":"ip 1.2.3.4:51820"})"));
    const QJsonObject bundle = QJsonDocument::fromJson(R"({"endpoints":[{"kind":"ip"}],"dns":["10.0.0.1"]})").object();
    // Returns the service's via text. The expected body fixes the exact bytes: top-level fields in
    // the order bundle, try_ms, report, and the keys inside each object in alphabetical order.
    EXPECT_EQ(run(h.vpn.connect(bundle, {{"url", "u"}, {"key_id", "k"}}, 12500ms)), "ip 1.2.3.4:51820");
    const StubRequest& sent = h.service.requests().last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, QByteArray(R"({"bundle":{"dns":["10.0.0.1"],"endpoints":[{"kind":"ip"}]},"try_ms":12500,)"
                                    R"("report":{"key_id":"k","url":"u"}})"));

    // An answer without via yields an empty string.
    h.service.route("POST", "/connect", StubReply::json(200, R"({})"));
    EXPECT_EQ(run(h.vpn.connect(bundle, {}, 1s)), "");

    // An error field becomes the message; without one, the message is "HTTP <status>". A
    // plain-text body yields a message that mentions "not a JSON object".
    const struct {
        StubReply reply;
        const char* message;
    } failures[] = {
        {StubReply::json(502, R"({"error":"all endpoints failed"})"), "all endpoints failed"},
        {StubReply::json(500, R"({})"), "HTTP 500"},
        {StubReply{403, {{"Content-Type", "text/plain; charset=utf-8"}}, "forbidden\n"}, nullptr},
        {StubReply{400, {{"Content-Type", "text/plain; charset=utf-8"}}, "bad request\n"}, nullptr},
    };
    for (const auto& f : failures) {
        h.service.route("POST", "/connect", f.reply);
        try {
            run(h.vpn.connect(bundle, {}, 1s));
            ADD_FAILURE() << "no failure";
        } catch (const VpnError& e) {
            if (f.message)
                EXPECT_STREQ(e.what(), f.message);
            else
                EXPECT_TRUE(QString(e.what()).contains("not a JSON object")) << e.what();
        }
    }
}

// callTimeout also bounds the wait for the response head. The delayed disconnect throws, while
// state reads as off.
TEST(Vpn, TheCallLimitCoversTheAnswerHead) {
    VpnHarness h;
    Vpn quick(Vpn::Options{.origin = h.service.origin(), .callTimeout = 1s});
    h.service.route("POST", "/disconnect", StubReply{.status = 200, .body = "{}", .delay = 4s});
    EXPECT_THROW(run(quick.disconnect()), VpnError);
    h.service.route("GET", "/state", StubReply{.status = 200, .body = R"({"state":"on"})", .delay = 4s});
    EXPECT_EQ(run(quick.state()), VpnState::off);
}

// Only the JSON boolean true counts as on; the string "true" and a missing field read as false.
// setAutoconnect posts just the flag, and a plain-text 400 throws.
TEST(Vpn, Autoconnect) {
    VpnHarness h;
    const struct {
        QByteArray answer;
        bool on;
    } cases[] = {{R"({"autoconnect":true})", true}, {R"({"autoconnect":false})", false},
                 {R"({"autoconnect":"true"})", false}, {R"({})", false}};
    for (const auto& c : cases) {
        h.service.route("GET", "/settings", StubReply::json(200, c.answer));
        EXPECT_EQ(run(h.vpn.autoconnect()), c.on) << c.answer.toStdString();
    }
    h.service.route("POST", "/settings", StubReply::json(200, R"({"autoconnect":true})"));
    run(h.vpn.setAutoconnect(true));
    EXPECT_EQ(h.service.requests().last().body, R"({"autoconnect":true})");
    h.service.route("POST", "/settings", StubReply{400, {}, "bad request\n"});
    EXPECT_THROW(run(h.vpn.setAutoconnect(false)), VpnError);
}

// Polling every 20 ms, the stub serves the scripted states one per request, then hangs up at
// "stop"; after that, "off" is served. Repeats collapse, so the changes are off, connecting, on,
// and then off again, because the failed call after the hang-up reads as off.
TEST(Vpn, ChangesYieldOnlyDistinctStates) {
    VpnHarness h(20ms);
    const QList<QByteArray> script = {"off", "off", "connecting", "on", "on", "on", "stop"};
    int served = 0;
    h.service.fallback = [&](const StubRequest&) {
        const QByteArray state = script.value(served++, "off");
        return state == "stop" ? StubReply{.hangUp = true} : StubReply::json(200, R"({"state":")" + state + R"("})");
    };
    const QList<VpnState> seen = run(collect(h.vpn, 4));
    EXPECT_EQ(seen, (QList<VpnState>{VpnState::off, VpnState::connecting, VpnState::on, VpnState::off}));
}
