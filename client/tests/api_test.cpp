// Tests of the backend transport: base fallback, headers, time limit, token rotation, error mapping.
#include "apitest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;
using namespace std::chrono_literals;

namespace {

// Wraps the text in an array and takes its first element, so scalar texts such as 42 or "fine"
// also become values.
QJsonValue json(const char* text) {
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// attempt fills exactly one of the two members: the result on success, or the caught ApiError.
struct Outcome {
    std::optional<QJsonValue> value;
    std::optional<ApiError> error;
};

// auth is inverted into the noAuth flag. Only ApiError is caught, so any other exception escapes
// and fails the test.
Outcome attempt(TestApi& api, QString method, QString path, bool auth, bool raw = false) {
    try {
        TestApi::CallFlags flags;
        flags.setFlag(TestApi::CallFlag::noAuth, !auth);
        flags.setFlag(TestApi::CallFlag::raw, raw);
        return {run(api.call(method, path, {}, flags)), std::nullopt};
    } catch (const ApiError& e) {
        return {std::nullopt, e};
    }
}

}  // namespace

// One row per transport rule. The first base is the built-in one; the second comes from the
// configuration's api_bases. nullopt as a reply means nothing listens there.
TEST(ApiTransport, Rules) {
    const QByteArray html = "<html><body>Bad gateway</body></html>";
    const struct Case {
        const char* name;
        std::optional<StubReply> first;
        std::optional<StubReply> second;
        bool auth;
        bool raw;
        // value and error are exclusive. When value is nullopt, the row expects code, status and
        // message instead.
        std::optional<QJsonValue> value;  // expected result, else the error below
        QString code;
        int status;
        QString message;
        // Whether the second base must have received the request, which shows the transport moved
        // on.
        bool secondAsked;
        // nullopt means the token was cleared, which the 401 row with auth on expects.
        std::optional<QString> tokenAfter;  // stored token afterwards (it starts as "old")
    } cases[] = {
        {"refused, then JSON", std::nullopt, StubReply::json(200, R"({"ok":true})"), true, false, json(R"({"ok":true})"),
         {}, 0, {}, true, "old"},
        {"JSON error is final", StubReply::json(404, R"({"error":"no_such_key","message":"Ключ не найден"})"),
         StubReply::json(200, "{}"), true, false, std::nullopt, "no_such_key", 404, "Ключ не найден", false, "old"},
        {"HTML 502 then refused", StubReply{502, {{"Content-Type", "text/html"}}, html}, std::nullopt, true, false,
         std::nullopt, "network", 0, {}, false, "old"},
        {"HTML 502 then JSON", StubReply{502, {}, html}, StubReply::json(200, "[1,2]"), true, false, json("[1,2]"), {},
         0, {}, true, "old"},
        {"500 empty body", StubReply{500, {}, {}}, std::nullopt, true, false, std::nullopt, "http_500", 500, "", false,
         "old"},
        {"error member not text", StubReply::json(400, R"({"error":7,"message":["x"]})"), std::nullopt, true, false,
         std::nullopt, "http_400", 400, "", false, "old"},
        {"401 with rotation, auth on",
         StubReply{401, {{"x-cabinet-token", "rotated"}}, R"({"error":"expired"})"}, std::nullopt, true, false,
         std::nullopt, "unauthorized", 401, "", false, std::nullopt},
        {"401 with auth off keeps token", StubReply::json(401, R"({"error":"bad_password","message":"Неверно"})"),
         std::nullopt, false, false, std::nullopt, "bad_password", 401, "Неверно", false, "old"},
        {"401 empty with auth off", StubReply{401, {}, {}}, std::nullopt, false, false, std::nullopt, "http_401", 401,
         "", false, "old"},
        {"rotation on success, any case", StubReply{200, {{"X-Cabinet-Token", "new-tok"}}, "{}"}, std::nullopt, true,
         false, json("{}"), {}, 0, {}, false, "new-tok"},
        {"rotation on an error answer", StubReply{409, {{"x-cabinet-token", "tok2"}}, R"({"error":"busy"})"},
         std::nullopt, true, false, std::nullopt, "busy", 409, "", false, "tok2"},
        {"empty rotation header ignored", StubReply{200, {{"x-cabinet-token", ""}}, "{}"}, std::nullopt, true, false,
         json("{}"), {}, 0, {}, false, "old"},
        {"empty 200 body is null", StubReply{200, {}, {}}, std::nullopt, true, false, QJsonValue(QJsonValue::Null), {},
         0, {}, false, "old"},
        {"scalar JSON", StubReply::json(200, " 42 "), std::nullopt, true, false, QJsonValue(42), {}, 0, {}, false,
         "old"},
        {"invalid UTF-8 moves on", StubReply{200, {}, "\"\xff\xfe\""}, StubReply::json(200, R"("fine")"), true, false,
         QJsonValue("fine"), {}, 0, {}, true, "old"},
        {"raw text", StubReply{200, {{"Content-Type", "text/plain"}}, "[Interface]\nPrivateKey = x\n"}, std::nullopt,
         true, true, QJsonValue("[Interface]\nPrivateKey = x\n"), {}, 0, {}, false, "old"},
        {"raw error answer", StubReply::json(404, R"({"error":"gone"})"), std::nullopt, true, true, std::nullopt,
         "gone", 404, "", false, "old"},
        {"raw rotation", StubReply{200, {{"x-cabinet-token", "raw-tok"}}, "text"}, std::nullopt, true, true,
         QJsonValue("text"), {}, 0, {}, false, "raw-tok"},
        {"hang-up moves on", StubReply{.hangUp = true}, StubReply::json(200, "{}"), true, false, json("{}"), {}, 0, {},
         true, "old"},
    };

    // A fresh harness and second server for each row, so request counts and the stored token do
    // not leak between rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApiHarness h;
        StubServer second;
        // A row without a reply points that base at an origin where nothing listens, giving a
        // refused connection.
        const QString firstBase = c.first ? h.server.origin() : StubServer::refusedOrigin();
        const QString secondBase = c.second ? second.origin() : StubServer::refusedOrigin();
        if (c.first)
            h.server.route("GET", "/api/x/", *c.first);
        if (c.second)
            second.route("GET", "/api/x/", *c.second);
        h.open(firstBase);
        // The config's api_bases supplies the second base, which the transport tries after the
        // built-in one.
        run(h.api->store().set("config", QStringLiteral(R"({"api_bases":["%1"]})").arg(secondBase)));
        // The token starts as "old", so each row can tell whether it was kept, rotated or cleared.
        run(h.api->setToken(QStringLiteral("old")));

        // The target carries "?a=1" while the route is registered for "/api/x/", so the stub
        // matches on the path alone.
        const Outcome out = attempt(*h.api, "GET", "/api/x/?a=1", c.auth, c.raw);
        if (c.value) {
            // When no value came back, attempt set the error, so printing it here shows why the
            // call failed.
            ASSERT_TRUE(out.value) << out.error->toString().toStdString() << " " << out.error->message().toStdString();
            EXPECT_EQ(*out.value, *c.value);
        } else {
            ASSERT_TRUE(out.error) << QJsonDocument(QJsonArray{*out.value}).toJson().toStdString();
            EXPECT_EQ(out.error->code(), c.code);
            EXPECT_EQ(out.error->status(), c.status);
            // Network messages depend on how the connection failed, so only their presence is
            // checked.
            if (c.code != u"network")
                EXPECT_EQ(out.error->message(), c.message);
            else
                EXPECT_FALSE(out.error->message().isEmpty());
        }
        // Only refused connections, hang-ups, HTML gateway pages and undecodable bodies move on. A
        // JSON error answer is final, even when a later base would succeed.
        EXPECT_EQ(second.count("/api/x/") > 0, c.secondAsked);
        EXPECT_EQ(h.api->token(), c.tokenAfter);
        // signedIn must follow the stored token exactly, including after rotation and clearing.
        EXPECT_EQ(h.api->signedIn(), c.tokenAfter.has_value());
    }
}

// Every request carries the JSON content type, even one without a body. Authorization appears only
// once a token is set, and only when noAuth is off. The POST body is sent unchanged, keeping
// member order and UTF-8.
TEST(ApiTransport, HeadersAndBody) {
    ApiHarness h;
    h.server.route("POST", "/api/y/", StubReply::json(200, "{}"));
    h.server.route("GET", "/api/y/", StubReply::json(200, "{}"));
    run(h.api->call("GET", "/api/y/"));
    run(h.api->setToken(QStringLiteral("tok")));
    run(h.api->call("POST", "/api/y/", QByteArray(R"({"b":1,"a":"ж"})")));
    run(h.api->call("GET", "/api/y/?q=1", {}, TestApi::CallFlag::noAuth));

    const auto& r = h.server.requests();
    ASSERT_EQ(r.size(), 3);
    EXPECT_EQ(r[0].headers.value("content-type"), "application/json");
    EXPECT_FALSE(r[0].headers.contains("authorization"));  // not signed in yet
    EXPECT_EQ(r[1].method, "POST");
    EXPECT_EQ(r[1].headers.value("authorization"), "Bearer tok");
    EXPECT_EQ(r[1].headers.value("content-type"), "application/json");
    EXPECT_EQ(r[1].body, QByteArray(R"({"b":1,"a":"ж"})"));
    EXPECT_EQ(r[2].target, "/api/y/?q=1");
    EXPECT_EQ(r[2].headers.value("content-type"), "application/json");
    EXPECT_FALSE(r[2].headers.contains("authorization"));
}

// The 1 s limit covers only waiting for the response headers. slow-head withholds them for 4 s, so
// the second base answers. slow-body sends headers at once, then three pieces 1200 ms apart, well
// past 1 s, and still succeeds without asking the second base.
TEST(ApiTransport, TheHeaderLimitMovesOnButTheBodyMayTakeLonger) {
    ApiHarness h(1s);
    StubServer second;
    h.server.route("GET", "/slow-head/", StubReply{.status = 200, .body = "{}", .delay = 4s});
    second.route("GET", "/slow-head/", StubReply::json(200, R"({"from":"second"})"));
    h.server.route("GET", "/slow-body/",
                   StubReply{.status = 200, .body = R"({"long":"body"})", .pieces = 3, .piecePause = 1200ms});
    run(h.api->store().set("config", QStringLiteral(R"({"api_bases":["%1"]})").arg(second.origin())));

    EXPECT_EQ(run(h.api->call("GET", "/slow-head/")), json(R"({"from":"second"})"));
    EXPECT_EQ(run(h.api->call("GET", "/slow-body/")), json(R"({"long":"body"})"));
    EXPECT_EQ(second.count("/slow-body/"), 0);
}

// The first base refuses and the second outlasts the 1 s header limit. The error reports the last
// failure, the timeout, whose message states the limit in milliseconds.
TEST(ApiTransport, AllBasesFailingGivesNetworkWithTheLastFailure) {
    ApiHarness h(1s);
    h.open(StubServer::refusedOrigin(), 1s);
    StubServer slow;
    slow.route("GET", "/z/", StubReply{.delay = 4s});
    run(h.api->store().set("config", QStringLiteral(R"({"api_bases":["%1"]})").arg(slow.origin())));
    try {
        run(h.api->call("GET", "/z/"));
        FAIL() << "no error";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.code(), "network");
        EXPECT_EQ(e.status(), 0);
        EXPECT_TRUE(e.message().contains("1000 ms")) << e.message().toStdString();
        // toString shows only the code and the status, not the message.
        EXPECT_EQ(e.toString(), "ApiError(network, 0)");
    }
}

// bases starts with the built-in base, then adds config entries in order. Repeats of any earlier
// base and the non-string 7 are dropped.
TEST(ApiTransport, BasesStartWithTheBuiltInOneAndSkipRepeats) {
    ApiHarness h;
    h.open("https://api.example");
    EXPECT_EQ(h.api->bases(), QStringList{"https://api.example"});
    run(h.api->store().set(
        "config", R"({"api_bases":["https://b.example","https://api.example",7,"https://c.example","https://b.example"]})"));
    EXPECT_EQ(h.api->bases(), (QStringList{"https://api.example", "https://b.example", "https://c.example"}));
}

TEST(ApiTransport, AnUnusableBaseMovesOnToTheNext) {
    // An unparsable base is a failure like any other: the next base is asked.
    ApiHarness h;
    // The origin is taken before open replaces the Api. The server itself lives in the harness and
    // keeps running.
    const QString good = h.server.origin();
    h.server.route("GET", "/p/", StubReply::json(200, "1"));
    h.open("http://[bad");
    run(h.api->store().set("config", QStringLiteral(R"({"api_bases":["%1"]})").arg(good)));
    EXPECT_EQ(run(h.api->call("GET", "/p/")), QJsonValue(1));
}

// refreshConfig fetches without authorization and stores the answer. config() then returns it, and
// its api_bases feed bases().
TEST(Api, ConfigCachesAndSignOut) {
    ApiHarness h;
    h.server.route("GET", "/api/cabinet/app/config/",
                   StubReply::json(200, R"({"api_bases":["https://x.example"],"endpoint_try_seconds":9})"));
    QSignalSpy spy(h.api.get(), &Api::signedInChanged);
    // Before any refresh the config is an empty object, not an error.
    EXPECT_EQ(h.api->config(), QJsonObject());
    const QJsonObject config = run(h.api->refreshConfig());
    EXPECT_EQ(config.value("endpoint_try_seconds"), 9);
    EXPECT_EQ(h.api->config(), config);
    EXPECT_EQ(h.api->bases().value(1), "https://x.example");
    EXPECT_FALSE(h.server.requests().first().headers.contains("authorization"));

    auto& store = h.api->store();
    run(store.set("cache:keys", R"([{"key_id":"k1"}])"));
    // A cache entry that is not JSON reads back as an empty list, as does a name with no entry.
    run(store.set("cache:subscriptions", "not json"));
    run(store.set("bundle:k1", R"({"endpoints":[]})"));
    run(store.set("pending_invite", "INV"));
    run(store.set("purchase_claim", "cl"));
    run(store.set("theme", "dark"));
    run(h.api->setToken(QStringLiteral("t")));
    EXPECT_EQ(h.api->cachedList("keys").size(), 1);
    EXPECT_EQ(h.api->cachedList("subscriptions"), QJsonArray());
    EXPECT_EQ(h.api->cachedList("nothing"), QJsonArray());
    EXPECT_TRUE(h.api->cachedBundle("k1"));
    EXPECT_FALSE(h.api->cachedBundle("k2"));
    const QString installId = h.api->installId();

    // signOut drops the token, cached lists and bundles. It keeps config, pending_invite,
    // purchase_claim, theme and the install id.
    run(h.api->signOut());
    EXPECT_FALSE(h.api->signedIn());
    EXPECT_EQ(h.api->cachedList("keys"), QJsonArray());
    EXPECT_FALSE(h.api->cachedBundle("k1"));
    for (const char* kept : {"config", "pending_invite", "purchase_claim", "theme"})
        EXPECT_TRUE(store.get(kept)) << kept;
    EXPECT_EQ(h.api->installId(), installId);
    // One emission from setToken and one from signOut.
    EXPECT_EQ(spy.count(), 2);  // signed in, signed out

    // All of it survives a restart.
    h.open(h.server.origin());
    EXPECT_EQ(h.api->config(), config);
    EXPECT_FALSE(h.api->signedIn());
    EXPECT_EQ(h.api->store().get("purchase_claim"), "cl");
}
