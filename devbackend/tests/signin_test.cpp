// Sign-in flows against a real ALTCHA, codes, passwords, rate limits, sessions with rotation and 401.
#include <gtest/gtest.h>

#include "client.h"

using namespace devbtest;

namespace {

// Lowers the ALTCHA maxnumber to 20000 so that solving each challenge takes fewer hashes.
devb::Options fast() {
    devb::Options o;
    o.altchaMax = 20000;
    return o;
}

}  // namespace

TEST(SignIn, PasswordLoginNeedsAValidSingleUseProofOfWork) {
    // Default options are used, so the challenge's maxnumber is 100000.
    TestBackend t;  // the default limit of 100000
    auto ch = t.get("/cabinet/auth/altcha-challenge/");
    ASSERT_EQ(ch.status, 200);
    EXPECT_EQ(ch.body["algorithm"], "SHA-256");
    EXPECT_EQ(ch.body["maxnumber"], 100000);
    std::string payload = solveAltcha(ch.body);
    ASSERT_FALSE(payload.empty());

    json login = {{"email", " Demo@Vostrel.test "}, {"password", "demo-password"}};
    // With no altcha member at all the answer is altcha_required. A present but bad one gives
    // altcha_invalid instead.
    auto missing = t.post("/cabinet/auth/password-login/", login);
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.error(), "altcha_required");

    // A wrong number with the right signature, and a forged signature, are both refused.
    json decoded = json::parse(*devb::base64Decode(payload));
    json wrongNumber = decoded;
    // Adding one keeps the valid signature, but the number no longer hashes to the challenge.
    wrongNumber["number"] = decoded["number"].get<long>() + 1;
    json forged = decoded;
    // The signature is an HMAC of the same challenge under a different key, so the signature check
    // fails.
    forged["signature"] = devb::hmacSha256Hex("not the key", decoded["challenge"].get<std::string>());
    for (const json& bad : {wrongNumber, forged}) {
        json body = login;
        body["altcha"] = devb::base64Encode(bad.dump());
        auto a = t.post("/cabinet/auth/password-login/", body);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.error(), "altcha_invalid");
    }

    json body = login;
    body["altcha"] = payload;
    auto ok = t.post("/cabinet/auth/password-login/", body);
    ASSERT_EQ(ok.status, 200) << ok.text;
    std::string token = ok.body["token"];
    auto me = t.get("/api/cabinet/me/", token);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.body["emails"], json::array({"demo@vostrel.test"}));
    EXPECT_EQ(me.body["balance_label"], "150\u00a0₽");

    // The payload that just succeeded is refused, so each solved challenge is usable once.
    auto replay = t.post("/cabinet/auth/password-login/", body);
    EXPECT_EQ(replay.error(), "altcha_invalid");

    // altcha() fetches and solves a fresh challenge on every call.
    auto wrong = t.post("/cabinet/auth/password-login/",
                        {{"email", "demo@vostrel.test"}, {"password", "nope-nope"}, {"altcha", t.altcha()}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.error(), "invalid_credentials");
    // An account without a password gets the same invalid_credentials as a wrong password.
    auto noPassword = t.post("/cabinet/auth/password-login/",
                             {{"email", "nopass@vostrel.test"}, {"password", "anything-1"}, {"altcha", t.altcha()}});
    EXPECT_EQ(noPassword.error(), "invalid_credentials");
}

TEST(SignIn, OptionalProofOfWorkStillRefusesAWrongOne) {
    devb::Options o = fast();
    // With the proof of work optional, a missing one passes, but a malformed one is still refused.
    o.altchaRequired = false;
    TestBackend t(o);
    auto without = t.post("/cabinet/auth/password-login/", {{"email", "demo@vostrel.test"}, {"password", "demo-password"}});
    EXPECT_EQ(without.status, 200);
    auto wrong = t.post("/cabinet/auth/password-login/",
                        {{"email", "demo@vostrel.test"}, {"password", "demo-password"}, {"altcha", "bm09VISdrFC7eO6iLH=="}});
    EXPECT_EQ(wrong.error(), "altcha_invalid");
}

TEST(SignIn, CodeFlowWithNeedsPasswordRecoveryAndSetPassword) {
    TestBackend t(fast());
    const std::string email = "nopass@vostrel.test";
    ASSERT_EQ(t.post("/cabinet/auth/request-code/", {{"email", email}, {"altcha", t.altcha()}}).status, 200);
    std::string code = t.codeFor(email);
    ASSERT_EQ(code.size(), 6u);
    // Picks a six-digit value that is certain to differ from the real code.
    std::string other = code == "000000" ? "111111" : "000000";

    auto wrong = t.post("/cabinet/auth/verify-code/", {{"email", email}, {"code", other}, {"altcha", t.altcha()}});
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.error(), "invalid_code");
    // A sign-in code is no recovery code.
    auto asRecovery = t.post("/cabinet/auth/verify-code/",
                             {{"email", email}, {"code", code}, {"recovery", true}, {"altcha", t.altcha()}});
    EXPECT_EQ(asRecovery.error(), "invalid_code");

    // Spaces around the code are trimmed. needs_password is true because this account has no
    // password yet.
    auto ok = t.post("/cabinet/auth/verify-code/", {{"email", email}, {"code", " " + code + " "}, {"altcha", t.altcha()}});
    ASSERT_EQ(ok.status, 200) << ok.text;
    EXPECT_EQ(ok.body["needs_password"], true);
    std::string token = ok.body["token"];
    auto again = t.post("/cabinet/auth/verify-code/", {{"email", email}, {"code", code}, {"altcha", t.altcha()}});
    EXPECT_EQ(again.error(), "invalid_code") << "codes are single use";

    struct Case {
        std::string password, confirm, error;
    };
    // Seven ASCII characters are too short. The second case differs only in its confirmation.
    for (const Case& c : {Case{"1234567", "1234567", "password_too_short"}, Case{"пароль-1", "пароль-2", "password_mismatch"}}) {
        auto a = t.post("/cabinet/auth/set-password/", {{"email", email}, {"password", c.password}, {"password_confirm", c.confirm}}, token);
        EXPECT_EQ(a.status, 400) << c.password;
        EXPECT_EQ(a.error(), c.error);
    }
    // The token belongs to a different account than the email given, so the change is refused with
    // 403.
    auto other_account = t.post("/cabinet/auth/set-password/",
                                {{"email", "demo@vostrel.test"}, {"password", "12345678"}, {"password_confirm", "12345678"}}, token);
    EXPECT_EQ(other_account.status, 403);
    // Eight characters pass, counted as characters rather than bytes.
    auto set = t.post("/cabinet/auth/set-password/", {{"email", email}, {"password", "пароль12"}, {"password_confirm", "пароль12"}}, token);
    ASSERT_EQ(set.status, 200) << set.text;
    EXPECT_FALSE(t.passwordLogin(email, "пароль12").empty());

    // Recovery codes go to existing accounts only, and verify only as recovery.
    ASSERT_EQ(t.post("/cabinet/auth/request-code/", {{"email", email}, {"recovery", true}, {"altcha", t.altcha()}}).status, 200);
    std::string recovery = t.codeFor(email);
    EXPECT_EQ(t.post("/cabinet/auth/verify-code/", {{"email", email}, {"code", recovery}, {"altcha", t.altcha()}}).error(),
              "invalid_code");
    auto rec = t.post("/cabinet/auth/verify-code/", {{"email", email}, {"code", recovery}, {"recovery", true}, {"altcha", t.altcha()}});
    ASSERT_EQ(rec.status, 200) << rec.text;
    EXPECT_EQ(rec.body["needs_password"], false);
    EXPECT_TRUE(rec.body["token"].is_string());
}

TEST(SignIn, NewAddressGetsAnAccountWithoutPassword) {
    TestBackend t(fast());
    std::string token = t.codeLogin("new.user@example.test");
    ASSERT_FALSE(token.empty());
    auto subs = t.get("/api/cabinet/subscriptions/", token);
    EXPECT_EQ(subs.status, 200);
    EXPECT_TRUE(subs.body["items"].empty());
}

TEST(SignIn, CodesExpireAndRequestsAreRateLimited) {
    TestBackend t(fast());
    const std::string email = "demo@vostrel.test";
    const std::int64_t start = 1900000000;
    t.setClock(start);
    ASSERT_EQ(t.post("/cabinet/auth/request-code/", {{"email", email}, {"altcha", t.altcha()}}).status, 200);
    std::string code = t.codeFor(email);
    // The code was issued at start. At 601 seconds later it is refused.
    t.setClock(start + 601);
    EXPECT_EQ(t.post("/cabinet/auth/verify-code/", {{"email", email}, {"code", code}, {"altcha", t.altcha()}}).error(),
              "invalid_code");

    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(t.post("/cabinet/auth/request-code/", {{"email", email}, {"altcha", t.altcha()}}).status, 200);
    auto sixth = t.post("/cabinet/auth/request-code/", {{"email", email}, {"altcha", t.altcha()}});
    EXPECT_EQ(sixth.status, 429);
    EXPECT_EQ(sixth.error(), "try_later");
    // Another address is not affected; the window moves on.
    EXPECT_EQ(t.post("/cabinet/auth/request-code/", {{"email", "nopass@vostrel.test"}, {"altcha", t.altcha()}}).status, 200);
    t.setClock(start + 601 + 601);
    EXPECT_EQ(t.post("/cabinet/auth/request-code/", {{"email", email}, {"altcha", t.altcha()}}).status, 200);

    // After five wrong passwords even the right one is refused with try_later.
    for (int i = 0; i < 5; ++i)
        t.post("/cabinet/auth/password-login/", {{"email", email}, {"password", "wrong-password"}, {"altcha", t.altcha()}});
    auto blocked = t.post("/cabinet/auth/password-login/", {{"email", email}, {"password", "demo-password"}, {"altcha", t.altcha()}});
    EXPECT_EQ(blocked.error(), "try_later");
}

TEST(Sessions, TokenRotationKeepsTheOldTokenBrieflyThen401) {
    devb::Options o = fast();
    // rotateEvery 2 makes the second request with the first token return a replacement in
    // x-cabinet-token.
    o.rotateEvery = 2;
    TestBackend t(o);
    const std::int64_t start = 1900000000;
    t.setClock(start);
    std::string first = t.passwordLogin("demo@vostrel.test", "demo-password");
    auto one = t.get("/api/cabinet/keys/", first);
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.header("x-cabinet-token"), "");
    auto two = t.get("/api/cabinet/keys/", first);
    EXPECT_EQ(two.status, 200);
    std::string second = two.header("x-cabinet-token");
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first);

    EXPECT_EQ(t.get("/api/cabinet/me/", second).status, 200);
    EXPECT_EQ(t.get("/api/cabinet/me/", first).status, 200) << "requests under way keep working for a while";
    // 120 seconds later the replaced token has stopped working.
    t.setClock(start + 120);
    auto old = t.get("/api/cabinet/me/", first);
    EXPECT_EQ(old.status, 401);
    EXPECT_EQ(old.error(), "unauthorized");
    // The rotation header comes on error answers too.
    auto err = t.post("/api/cabinet/keys/no-such-key/protocol/", {{"protocol", "wg"}}, second);
    EXPECT_EQ(err.status, 404);
    EXPECT_FALSE(err.header("x-cabinet-token").empty());

    // An empty token and an unknown token both get 401.
    for (const std::string& bad : {std::string(""), std::string("0123456789abcdef")})
        EXPECT_EQ(t.get("/api/cabinet/subscriptions/", bad).status, 401);
    // Sessions idle for more than 30 days end.
    std::string fresh = err.header("x-cabinet-token");
    // The newest token has been idle for more than 30 days and is refused.
    t.setClock(start + 120 + 31 * 86400);
    EXPECT_EQ(t.get("/api/cabinet/me/", fresh).status, 401);
}
