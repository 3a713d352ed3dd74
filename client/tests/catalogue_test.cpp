// Tests of the backend operations: exact requests, body member order, results and stored effects.
#include "apitest.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <functional>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// The same array wrapping as in the transport tests, so scalar answers also parse.
QJsonValue json(const QByteArray& text) { return QJsonDocument::fromJson("[" + text + "]").array().at(0); }

// These overloads turn each operation's result type into a QJsonValue, so every row compares
// results the same way.
QJsonValue asJson(const QJsonArray& v) { return v; }
QJsonValue asJson(const QJsonObject& v) { return v; }
QJsonValue asJson(const QString& v) { return v; }
QJsonValue asJson(bool v) { return v; }

// Runs an operation to its end and gives its result as JSON (null for operations without one).
template <typename T>
std::function<QJsonValue(Api&)> op(std::function<QCoro::Task<T>(Api&)> f) {
    // f is captured by value so the returned function can run after op has returned. run drives
    // the task to completion.
    return [f](Api& api) -> QJsonValue {
        // Operations without a result are expected to yield null, matching QJsonValue::Null in
        // their rows.
        if constexpr (std::is_void_v<T>) {
            run(f(api));
            return QJsonValue::Null;
        } else {
            return asJson(run(f(api)));
        }
    };
}

}  // namespace

// One row per operation: what it sends, whether it authenticates, and what it makes of the answer.
TEST(Catalogue, RequestsAndResults) {
    // Each row registers one route, calls one operation and checks the single request it sent,
    // both byte for byte and for authorization.
    const struct Case {
        const char* name;
        std::function<QJsonValue(Api&)> call;
        QByteArray method;
        QByteArray target;
        // Compared exactly, so member order matters. For example, writeToSupport sends body before
        // subject, and the altcha member is not part of these bodies.
        QByteArray body;  // exact text; "" = none
        // A token is set in every row, so false means the operation itself leaves authorization
        // out.
        bool auth;
        // Served with status 200. An empty answer covers operations that ignore the body.
        QByteArray answer;
        // Notable rows: needs_password given as the text "true" yields false. A null or absent
        // invite code yields "". keys prefers items, falls back to keys when items is null, and
        // yields [] when neither is present. Ids in paths are percent-encoded, so "../x/y?z"
        // becomes "..%2Fx%2Fy%3Fz" and "k 1" becomes "k%201".
        QJsonValue result;
    } cases[] = {
        {"requestCode", op<void>([](Api& a) { return a.requestCode("a@b.c"); }), "POST", "/cabinet/auth/request-code/",
         R"({"email":"a@b.c"})", false, "{}", QJsonValue::Null},
        {"requestCode recovery", op<void>([](Api& a) { return a.requestCode("a@b.c", true); }), "POST",
         "/cabinet/auth/request-code/", R"({"email":"a@b.c","recovery":true})", false, "", QJsonValue::Null},
        {"verifyCode", op<bool>([](Api& a) { return a.verifyCode("a@b.c", "123456"); }), "POST",
         "/cabinet/auth/verify-code/", R"({"email":"a@b.c","code":"123456"})", false,
         R"({"token":"t","needs_password":true})", true},
        {"verifyCode text true", op<bool>([](Api& a) { return a.verifyCode("a@b.c", "1", true); }), "POST",
         "/cabinet/auth/verify-code/", R"({"email":"a@b.c","code":"1","recovery":true})", false,
         R"({"token":"t","needs_password":"true"})", false},
        {"passwordLogin", op<void>([](Api& a) { return a.passwordLogin("a@b.c", "pw"); }), "POST",
         "/cabinet/auth/password-login/", R"({"email":"a@b.c","password":"pw"})", false, R"({"token":"t"})",
         QJsonValue::Null},
        {"setPassword", op<void>([](Api& a) { return a.setPassword("a@b.c", "pw"); }), "POST",
         "/cabinet/auth/set-password/", R"({"email":"a@b.c","password":"pw","password_confirm":"pw"})", true, "{}",
         QJsonValue::Null},
        {"me", op<QJsonObject>([](Api& a) { return a.me(); }), "GET", "/api/cabinet/me/", "", true,
         R"({"emails":["a@b.c"]})", json(R"({"emails":["a@b.c"]})")},
        {"inviteMatch", op<QString>([](Api& a) { return a.inviteMatch(); }), "GET",
         "/api/cabinet/app/invite/match/?platform=windows", "", false, R"({"code":"F1"})", "F1"},
        {"inviteMatch null", op<QString>([](Api& a) { return a.inviteMatch(); }), "GET",
         "/api/cabinet/app/invite/match/?platform=windows", "", false, R"({"code":null})", ""},
        {"inviteMatch absent", op<QString>([](Api& a) { return a.inviteMatch(); }), "GET",
         "/api/cabinet/app/invite/match/?platform=windows", "", false, R"({})", ""},
        {"claimInvite", op<QJsonObject>([](Api& a) { return a.claimInvite("F1"); }), "POST",
         "/api/cabinet/app/invite/claim/", R"({"code":"F1"})", true, R"({"gift":{"days":3}})", json(R"({"days":3})")},
        {"activateGift", op<QJsonObject>([](Api& a) { return a.activateGift(); }), "POST",
         "/api/cabinet/app/gift/activate/", R"({"install_id":"00000000000000000000000000000abc"})", true,
         R"({"gift":{"state":"active"}})", json(R"({"state":"active"})")},
        {"keys list", op<QJsonArray>([](Api& a) { return a.keys(); }), "GET", "/api/cabinet/keys/", "", true,
         R"([{"key_id":"1"}])", json(R"([{"key_id":"1"}])")},
        {"keys items", op<QJsonArray>([](Api& a) { return a.keys(); }), "GET", "/api/cabinet/keys/", "", true,
         R"({"items":[1],"keys":[2]})", json("[1]")},
        {"keys keys", op<QJsonArray>([](Api& a) { return a.keys(); }), "GET", "/api/cabinet/keys/", "", true,
         R"({"items":null,"keys":[2]})", json("[2]")},
        {"keys neither", op<QJsonArray>([](Api& a) { return a.keys(); }), "GET", "/api/cabinet/keys/", "", true,
         R"({"total":0})", json("[]")},
        {"bundle", op<QJsonObject>([](Api& a) { return a.bundle("k1"); }), "GET",
         "/api/cabinet/keys/k1/bundle/?install_id=00000000000000000000000000000abc", "", true, R"({"endpoints":[]})",
         json(R"({"endpoints":[]})")},
        {"bundle odd id", op<QJsonObject>([](Api& a) { return a.bundle("../x/y?z"); }), "GET",
         "/api/cabinet/keys/..%2Fx%2Fy%3Fz/bundle/?install_id=00000000000000000000000000000abc", "", true, "{}",
         json("{}")},
        {"keyConfig", op<QString>([](Api& a) { return a.keyConfig("k 1"); }), "GET", "/api/cabinet/keys/k%201/config/",
         "", true, "[Interface]\n", "[Interface]\n"},
        {"setScope", op<QJsonObject>([](Api& a) { return a.setScope("k1", true, {"yt", "tg"}); }), "POST",
         "/api/cabinet/keys/k1/scope/", R"({"enabled":true,"services":["yt","tg"]})", true, R"({"key":{"n":1}})",
         json(R"({"n":1})")},
        {"setYoutube", op<QJsonObject>([](Api& a) { return a.setYoutube("k1", false); }), "POST",
         "/api/cabinet/keys/k1/youtube/", R"({"enabled":false})", true, R"({"key":{}})", json("{}")},
        {"setExitCountry", op<QJsonObject>([](Api& a) { return a.setExitCountry("k1", "de"); }), "POST",
         "/api/cabinet/keys/k1/exit-country/", R"({"code":"de"})", true, R"({"key":{}})", json("{}")},
        {"setRoutingMode", op<QJsonObject>([](Api& a) { return a.setRoutingMode("k1", "smart"); }), "POST",
         "/api/cabinet/keys/k1/routing-mode/", R"({"mode":"smart"})", true, R"({"key":{}})", json("{}")},
        {"setProtocol", op<QJsonObject>([](Api& a) { return a.setProtocol("k1", "awg"); }), "POST",
         "/api/cabinet/keys/k1/protocol/", R"({"protocol":"awg"})", true, R"({"key":{}})", json("{}")},
        {"subscriptions", op<QJsonArray>([](Api& a) { return a.subscriptions(); }), "GET",
         "/api/cabinet/subscriptions/", "", true, R"({"subscriptions":[{"id":"s"}]})", json(R"([{"id":"s"}])")},
        {"plans", op<QJsonArray>([](Api& a) { return a.plans(); }), "GET", "/api/cabinet/plans/", "", true,
         R"({"plans":[{"code":"m1"}]})", json(R"([{"code":"m1"}])")},
        {"plans null", op<QJsonArray>([](Api& a) { return a.plans(); }), "GET", "/api/cabinet/plans/", "", true,
         R"({"plans":null})", json("[]")},
        {"bonus", op<QJsonObject>([](Api& a) { return a.bonus(); }), "GET", "/api/cabinet/app/bonus/?plan_code=", "",
         true, R"({"balance_minor":5000})", json(R"({"balance_minor":5000})")},
        {"checkout", op<QString>([](Api& a) { return a.checkout("m1", "", true); }), "POST",
         "/api/cabinet/app/checkout/", R"({"plan_code":"m1","subscription_id":"","use_bonus":true})", true,
         R"({"pay_url":"https://pay"})", "https://pay"},
        {"disableAutoRenew", op<void>([](Api& a) { return a.disableAutoRenew("s/1"); }), "POST",
         "/api/cabinet/subscriptions/s%2F1/autorenew-disable/", "", true, "{}", QJsonValue::Null},
        {"catalog", op<QJsonObject>([](Api& a) { return a.catalog(); }), "GET", "/api/cabinet/app/catalog/", "", false,
         R"({"plans":[]})", json(R"({"plans":[]})")},
        {"startPurchase", op<QJsonObject>([](Api& a) { return a.startPurchase("a@b.c", "m1"); }), "POST",
         "/api/cabinet/app/purchase/", R"({"email":"a@b.c","plan_code":"m1","install_id":"00000000000000000000000000000abc"})",
         false, R"({"claim":"c1","pay_url":"https://pay"})", json(R"({"claim":"c1","pay_url":"https://pay"})")},
        {"inbox", op<QJsonObject>([](Api& a) { return a.inbox(); }), "GET", "/api/cabinet/inbox/", "", true,
         R"({"enabled":true})", json(R"({"enabled":true})")},
        {"markAnnouncementRead", op<void>([](Api& a) { return a.markAnnouncementRead("7"); }), "POST",
         "/api/cabinet/inbox/announcements/7/read/", "", true, "{}", QJsonValue::Null},
        {"markThreadRead", op<void>([](Api& a) { return a.markThreadRead("t9"); }), "POST",
         "/api/cabinet/inbox/threads/t9/read/", "", true, "{}", QJsonValue::Null},
        {"replyInThread", op<void>([](Api& a) { return a.replyInThread("t9", "Привет"); }), "POST",
         "/api/cabinet/inbox/threads/t9/reply/", R"({"body":"Привет"})", true, "{}", QJsonValue::Null},
        {"writeToSupport", op<QString>([](Api& a) { return a.writeToSupport("Помогите"); }), "POST",
         "/api/cabinet/inbox/feedback/", R"({"body":"Помогите","subject":""})", true, R"({"thread_id":"t10"})", "t10"},
        {"referrals", op<QJsonObject>([](Api& a) { return a.referrals(); }), "GET", "/api/cabinet/referrals/", "", true,
         R"({"referrals":{"count":2}})", json(R"({"count":2})")},
    };
    // Each row gets a fresh harness, so routes, requests and the token start over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApiHarness h;
        // A fixed install id makes the targets and bodies that contain it exact.
        run(h.api->store().set("install_id", "00000000000000000000000000000abc"));
        run(h.api->setToken(QStringLiteral("tok")));
        // The route is keyed by the path derived from the target, so targets with a query string
        // still reach it.
        h.server.route(c.method, StubRequest{.target = c.target}.path(), StubReply::json(200, c.answer));
        EXPECT_EQ(c.call(*h.api), c.result);
        // The last request that is not an altcha challenge fetch is the operation's own request.
        // Sign-in calls fetch a challenge first, as the last test shows.
        const StubRequest* sent = nullptr;
        for (const auto& r : h.server.requests())
            if (r.path() != "/cabinet/auth/altcha-challenge/")
                sent = &r;
        // Every operation must send one request of its own. A missing request fails here rather
        // than crashing below.
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->method, c.method);
        EXPECT_EQ(sent->target, c.target);
        EXPECT_EQ(sent->body, c.body);
        // Compares header presence with the row's auth flag. This is the only check on
        // authorization, since the value is covered elsewhere.
        EXPECT_EQ(sent->headers.contains("authorization"), c.auth);
    }
}

// keys, subscriptions and bundle each store what they return. No token is set here, and
// subscriptions also accepts the items form.
TEST(Catalogue, StoredEffects) {
    ApiHarness h;
    run(h.api->store().set("install_id", "00000000000000000000000000000abc"));
    h.server.route("GET", "/api/cabinet/keys/", StubReply::json(200, R"({"items":[{"key_id":"k1"}]})"));
    h.server.route("GET", "/api/cabinet/subscriptions/", StubReply::json(200, R"({"items":[{"id":"s1"}]})"));
    h.server.route("GET", "/api/cabinet/keys/k1/bundle/", StubReply::json(200, R"({"endpoints":[{"kind":"ip"}]})"));
    run(h.api->keys());
    run(h.api->subscriptions());
    run(h.api->bundle("k1"));
    EXPECT_EQ(h.api->cachedList("keys"), json(R"([{"key_id":"k1"}])").toArray());
    EXPECT_EQ(h.api->cachedList("subscriptions"), json(R"([{"id":"s1"}])").toArray());
    EXPECT_EQ(h.api->cachedBundle("k1"), json(R"({"endpoints":[{"kind":"ip"}]})").toObject());

    // Sign-in results: a token is stored; an answer without one removes the stored one.
    h.server.route("POST", "/cabinet/auth/verify-code/", StubReply::json(200, R"({"token":"fresh"})"));
    // verifyCode returns needs_password, here absent and so false, and stores the token from the
    // answer.
    EXPECT_FALSE(run(h.api->verifyCode("e", "c")));
    EXPECT_EQ(h.api->token(), "fresh");
    // An answer with needs_password but no token removes the stored token, so signedIn turns
    // false.
    h.server.route("POST", "/cabinet/auth/verify-code/", StubReply::json(200, R"({"needs_password":true})"));
    EXPECT_TRUE(run(h.api->verifyCode("e", "c")));
    EXPECT_FALSE(h.api->signedIn());
    h.server.route("POST", "/cabinet/auth/password-login/", StubReply::json(200, R"({"token":"pw-tok"})"));
    run(h.api->passwordLogin("e", "p"));
    EXPECT_EQ(h.api->token(), "pw-tok");
    // Unlike verifyCode, setPassword keeps the current token when the answer has none, and
    // replaces it only when one is given.
    h.server.route("POST", "/cabinet/auth/set-password/", StubReply::json(200, R"({})"));
    run(h.api->setPassword("e", "p"));
    EXPECT_EQ(h.api->token(), "pw-tok");
    h.server.route("POST", "/cabinet/auth/set-password/", StubReply::json(200, R"({"token":"set-tok"})"));
    run(h.api->setPassword("e", "p"));
    EXPECT_EQ(h.api->token(), "set-tok");
}

// An answer lacking the member an operation reads throws AnswerError, not ApiError. One harness
// serves all rows, and each row replaces its route.
TEST(Catalogue, MissingMembersAreNotApiErrors) {
    ApiHarness h;
    const struct {
        const char* name;
        std::function<void(Api&)> call;
        QByteArray method, path;
    } cases[] = {
        {"gift", [](Api& a) { run(a.claimInvite("x")); }, "POST", "/api/cabinet/app/invite/claim/"},
        {"key", [](Api& a) { run(a.setYoutube("k", true)); }, "POST", "/api/cabinet/keys/k/youtube/"},
        {"pay_url", [](Api& a) { run(a.checkout("p", "", false)); }, "POST", "/api/cabinet/app/checkout/"},
        {"thread_id", [](Api& a) { run(a.writeToSupport("t")); }, "POST", "/api/cabinet/inbox/feedback/"},
        {"referrals", [](Api& a) { run(a.referrals()); }, "GET", "/api/cabinet/referrals/"},
        {"claim", [](Api& a) { run(a.startPurchase("e", "p")); }, "POST", "/api/cabinet/app/purchase/"},
    };
    for (const auto& c : cases) {
        h.server.route(c.method, c.path, StubReply::json(200, R"({"other":1})"));
        EXPECT_THROW(c.call(*h.api), AnswerError) << c.name;
    }
    // startPurchase without a claim in the answer must not store one.
    EXPECT_FALSE(h.api->store().get("purchase_claim"));
}

// Without a stored claim, purchaseStatus returns status "unknown" and sends nothing.
TEST(Catalogue, PurchaseStatus) {
    ApiHarness h;
    EXPECT_EQ(run(h.api->purchaseStatus()), json(R"({"status":"unknown"})").toObject());
    EXPECT_TRUE(h.server.requests().isEmpty());

    // startPurchase stores the claim from its answer.
    h.server.route("POST", "/api/cabinet/app/purchase/", StubReply::json(200, R"({"claim":"c/1","pay_url":"u"})"));
    run(h.api->startPurchase("e", "m1"));
    EXPECT_EQ(h.api->store().get("purchase_claim"), "c/1");

    // The claim "c/1" is percent-encoded into the path, and the poll goes out without
    // authorization.
    h.server.route("GET", "/api/cabinet/app/purchase/c%2F1/", StubReply::json(200, R"({"status":"pending"})"));
    // A pending status keeps the claim for the next poll.
    EXPECT_EQ(run(h.api->purchaseStatus()).value("status"), "pending");
    EXPECT_EQ(h.api->store().get("purchase_claim"), "c/1");
    EXPECT_FALSE(h.server.requests().last().headers.contains("authorization"));

    // A 500 answer throws but keeps the claim.
    h.server.route("GET", "/api/cabinet/app/purchase/c%2F1/", StubReply::json(500, R"({"error":"oops"})"));
    EXPECT_THROW(run(h.api->purchaseStatus()), ApiError);
    EXPECT_EQ(h.api->store().get("purchase_claim"), "c/1");

    // A paid answer with a token clears the claim and signs in with that token.
    h.server.route("GET", "/api/cabinet/app/purchase/c%2F1/", StubReply::json(200, R"({"status":"paid","token":"bought"})"));
    EXPECT_EQ(run(h.api->purchaseStatus()).value("status"), "paid");
    EXPECT_FALSE(h.api->store().get("purchase_claim"));
    EXPECT_EQ(h.api->token(), "bought");

    run(h.api->store().set("purchase_claim", "c2"));
    // An answer without a status also clears the claim.
    h.server.route("GET", "/api/cabinet/app/purchase/c2/", StubReply::json(200, R"({})"));
    run(h.api->purchaseStatus());
    EXPECT_FALSE(h.api->store().get("purchase_claim"));

    run(h.api->store().set("purchase_claim", "c3"));
    // A 404 throws and still clears the claim, unlike the 500 above.
    h.server.route("GET", "/api/cabinet/app/purchase/c3/", StubReply::json(404, R"({"error":"not_found"})"));
    EXPECT_THROW(run(h.api->purchaseStatus()), ApiError);
    EXPECT_FALSE(h.api->store().get("purchase_claim"));
}

// A sign-in call first fetches a challenge, solves it and appends the base64 payload as the last
// member of the body. The digest is of "salt-x1234", so 1234 is the solution within maxnumber
// 5000, and the signature is passed through.
TEST(Catalogue, SignInCallsCarryASolvedChallenge) {
    ApiHarness h;
    const QByteArray digest = QCryptographicHash::hash("salt-x1234", QCryptographicHash::Sha256).toHex();
    h.server.route("GET", "/cabinet/auth/altcha-challenge/",
                   StubReply::json(200, R"({"salt":"salt-x","challenge":")" + digest + R"(","maxnumber":5000,"signature":"sig"})"));
    h.server.route("POST", "/cabinet/auth/request-code/", StubReply::json(200, "{}"));
    run(h.api->requestCode("a@b.c", true));
    const QByteArray body = h.server.requests().last().body;
    ASSERT_TRUE(body.startsWith(R"({"email":"a@b.c","recovery":true,"altcha":")")) << body.toStdString();
    const QJsonObject sent = QJsonDocument::fromJson(body).object();
    const QJsonObject payload = QJsonDocument::fromJson(QByteArray::fromBase64(sent.value("altcha").toString().toLatin1())).object();
    EXPECT_EQ(payload.value("number"), 1234);
    EXPECT_EQ(payload.value("signature"), "sig");

    // A challenge that cannot be solved stops the sign-in call.
    h.server.route("GET", "/cabinet/auth/altcha-challenge/",
                   StubReply::json(200, R"({"salt":"salt-x","challenge":")" + digest + R"(","maxnumber":10})"));
    const int before = h.server.count("/cabinet/auth/request-code/");
    // The failure is thrown before request-code is sent, so its count stays the same.
    EXPECT_THROW(run(h.api->requestCode("a@b.c")), std::runtime_error);
    EXPECT_EQ(h.server.count("/cabinet/auth/request-code/"), before);
}
