// The sign-in screen's state against a scripted backend: wording, e-mail handling, both modes, invites.
#include "apierror.h"
#include "loginscreenstate.h"
#include "setpasswordscreenstate.h"
#include "uitest.h"

using namespace vostrel;
using namespace vostrel::test;

namespace {

const QByteArray kPasswordLogin = "/cabinet/auth/password-login/";
const QByteArray kRequestCode = "/cabinet/auth/request-code/";
const QByteArray kVerifyCode = "/cabinet/auth/verify-code/";
const QByteArray kInviteMatch = "/api/cabinet/app/invite/match/";

// Answers the invite match with a null code by default, so tests without an invite start in
// password mode. state is a QPointer so that its deletion after leaving the screen reads as null.
struct LoginHarness : ScreenHarness {
    QPointer<LoginScreenState> state;

    LoginHarness() { server.route("GET", kInviteMatch, StubReply::json(200, R"({"code":null})")); }
    // The state is created with new and handed to the navigator as its root. open() waits for the
    // invite check because that check can switch the mode and show the gift banner.
    LoginScreenState& open() {
        state = new LoginScreenState(services(), onSignedIn());
        navigator.setRoot(QStringLiteral("LoginScreen"), state);
        EXPECT_TRUE(waitUntil([&] { return state->inviteChecked(); }));
        return *state;
    }
    // Runs the submit step to its end, so the assertions after it see the finished result.
    void submit() { run(state->submit()); }
};

}  // namespace

TEST(LoginScreenState, ExplainsEveryCode) {
    const struct {
        const char* code;
        const char* message;
        const char* shown;
    } cases[] = {
        {"invalid_code", "ignored", "Код не подошёл. Проверьте и введите ещё раз."},
        {"invalid_credentials", "", "Почта или пароль не подошли."},
        {"try_later", "", "Слишком много попыток. Подождите немного."},
        {"network", "connection refused", "Нет связи с сервером. Проверьте интернет."},
        {"account_locked", "Аккаунт заблокирован", "Аккаунт заблокирован"},
        {"http_502", "", "Не получилось (http_502)."},
    };
    // When message is empty the code's wording is used, and "network" also ignores its message;
    // account_locked shows its message verbatim. A code with no wording and no message falls back
    // to "Не получилось (code)".
    for (const auto& c : cases)
        EXPECT_EQ(LoginScreenState::explain(ApiError(QString::fromUtf8(c.code), 400, QString::fromUtf8(c.message))),
                  QString::fromUtf8(c.shown))
            << c.code;
}

TEST(LoginScreenState, PasswordSignInSendsTheAddressTrimmedAndLowerCased) {
    LoginHarness h;
    h.server.route("POST", kPasswordLogin, StubReply::json(200, R"({"token":"t-1"})"));
    LoginScreenState& s = h.open();
    EXPECT_EQ(s.mode(), LoginScreenState::Password);
    EXPECT_EQ(s.submitText(), QStringLiteral("Войти"));
    // The address is trimmed of spaces and tabs and lower-cased before sending, while the password
    // goes out untouched, spaces included.
    s.setEmail(QStringLiteral("  Ivan.Petrov@Example.COM \t"));
    s.setPassword(QStringLiteral(" secret pass "));
    h.submit();
    const QJsonObject body = h.lastBody(kPasswordLogin);
    EXPECT_EQ(body.value("email").toString(), QStringLiteral("ivan.petrov@example.com"));
    EXPECT_EQ(body.value("password").toString(), QStringLiteral(" secret pass "));
    EXPECT_EQ(h.signedIn, 1);
    EXPECT_TRUE(h.api->signedIn());
    EXPECT_FALSE(s.busy());
    EXPECT_TRUE(s.errorLine().isEmpty());
}

TEST(LoginScreenState, AnAddressWithoutAtIsRefusedInEitherMode) {
    LoginHarness h;
    LoginScreenState& s = h.open();
    // The check runs before any request in either mode, so all three auth endpoints stay uncalled.
    for (auto mode : {LoginScreenState::Password, LoginScreenState::Code}) {
        s.setMode(mode);
        s.setEmail(QStringLiteral(" ivan.example.com "));
        h.submit();
        EXPECT_EQ(s.errorLine(), QStringLiteral("Введите почту."));
        EXPECT_FALSE(s.busy());
    }
    EXPECT_EQ(h.server.count(kPasswordLogin) + h.server.count(kRequestCode) + h.server.count(kVerifyCode), 0);
    EXPECT_EQ(h.signedIn, 0);
}

TEST(LoginScreenState, CodeModeRequestsThenVerifies) {
    LoginHarness h;
    h.server.route("POST", kRequestCode, StubReply::json(200, "{}"));
    h.server.route("POST", kVerifyCode, StubReply::json(200, R"({"token":"t-2","needs_password":false})"));
    LoginScreenState& s = h.open();
    s.setMode(LoginScreenState::Code);
    EXPECT_FALSE(s.showCode());
    EXPECT_EQ(s.submitText(), QStringLiteral("Получить код"));
    s.setEmail(QStringLiteral("Anna@Mail.ru "));
    // The first submit in code mode only requests a code; after it the code field shows and the
    // button text changes to "Войти".
    h.submit();
    EXPECT_EQ(h.server.count(kRequestCode), 1);
    EXPECT_EQ(h.lastBody(kRequestCode).value("email").toString(), QStringLiteral("anna@mail.ru"));
    EXPECT_FALSE(h.lastBody(kRequestCode).contains("recovery"));
    EXPECT_TRUE(s.codeSent());
    EXPECT_TRUE(s.showCode());
    EXPECT_EQ(s.submitText(), QStringLiteral("Войти"));
    EXPECT_EQ(h.signedIn, 0);

    // Switching modes keeps the texts and the sent code; the error line is cleared.
    s.setEmail(QStringLiteral("no-at"));
    h.submit();
    ASSERT_FALSE(s.errorLine().isEmpty());
    s.setMode(LoginScreenState::Password);
    EXPECT_TRUE(s.errorLine().isEmpty());
    EXPECT_FALSE(s.showCode());
    s.setMode(LoginScreenState::Code);
    EXPECT_TRUE(s.showCode());

    s.setEmail(QStringLiteral("anna@mail.ru"));
    // The code is trimmed (" 123456 \n" becomes "123456"), and this submit verifies without
    // requesting a new code.
    s.setCode(QStringLiteral(" 123456 \n"));
    h.submit();
    EXPECT_EQ(h.server.count(kRequestCode), 1);
    EXPECT_EQ(h.lastBody(kVerifyCode).value("code").toString(), QStringLiteral("123456"));
    EXPECT_EQ(h.signedIn, 1);
    EXPECT_EQ(h.api->token(), QStringLiteral("t-2"));
}

TEST(LoginScreenState, NeedsPasswordOpensSetPasswordAndLaterStillSignsIn) {
    LoginHarness h;
    h.server.route("POST", kRequestCode, StubReply::json(200, "{}"));
    h.server.route("POST", kVerifyCode, StubReply::json(200, R"({"token":"t-3","needs_password":true})"));
    LoginScreenState& s = h.open();
    s.setMode(LoginScreenState::Code);
    s.setEmail(QStringLiteral("new@user.ru"));
    h.submit();
    s.setCode(QStringLiteral("1111"));
    // Kept unawaited, because with needs_password the step stays suspended until the pushed
    // set-password screen finishes.
    auto step = s.submit();
    ASSERT_TRUE(waitUntil([&] { return h.navigator.stack().size() == 2; }));
    auto* next = qobject_cast<SetPasswordScreenState*>(h.navigator.top());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->email(), QStringLiteral("new@user.ru"));
    EXPECT_TRUE(next->alreadyVerified());
    EXPECT_TRUE(next->verified());
    EXPECT_TRUE(s.busy()) << "the step waits for the set-password screen";
    EXPECT_EQ(h.signedIn, 0);

    // Skipping finishes the set-password screen without a set-password request; the held step then
    // signs in and pops the stack back to one.
    next->skip();  // "Позже"
    run(std::move(step));
    EXPECT_EQ(h.signedIn, 1);
    EXPECT_FALSE(s.busy());
    EXPECT_EQ(h.navigator.stack().size(), 1);
    EXPECT_EQ(h.server.count("/cabinet/auth/set-password/"), 0);
}

TEST(LoginScreenState, BackendErrorsAreWordedAndTheFieldsKept) {
    LoginHarness h;
    const struct {
        int status;
        QByteArray body;
        const char* shown;
    } cases[] = {
        {401, R"({"error":"invalid_credentials"})", "Почта или пароль не подошли."},
        {429, R"({"error":"try_later","message":"slow down"})", "Слишком много попыток. Подождите немного."},
        {400, R"({"error":"strange"})", "Не получилось (strange)."},
        {400, R"({"error":"strange","message":"Что-то пошло не так"})", "Что-то пошло не так"},
        {500, "", "Не получилось (http_500)."},
    };
    LoginScreenState& s = h.open();
    s.setEmail(QStringLiteral("a@b.c"));
    s.setPassword(QStringLiteral("pw"));
    for (const auto& c : cases) {
        h.server.route("POST", kPasswordLogin, StubReply::json(c.status, c.body));
        h.submit();
        EXPECT_EQ(s.errorLine(), QString::fromUtf8(c.shown)) << c.body.constData();
        EXPECT_FALSE(s.busy());
        // Read through the property system, the password field survives each failed attempt.
        EXPECT_EQ(s.property("password").toString(), QStringLiteral("pw"));
    }
    EXPECT_EQ(h.signedIn, 0);
}

TEST(LoginScreenState, AFailedProofOfWorkShowsNothing) {
    LoginHarness h;
    // A challenge no number up to the limit solves.
    h.server.route("GET", "/cabinet/auth/altcha-challenge/",
                   StubReply::json(200, R"({"salt":"s","challenge":"00","maxnumber":3,"algorithm":"SHA-256"})"));
    LoginScreenState& s = h.open();
    s.setEmail(QStringLiteral("a@b.c"));
    // The failed challenge propagates as an exception out of submit, yet busy is cleared and no
    // error line is set, and the login request is never made.
    EXPECT_ANY_THROW(h.submit());
    EXPECT_TRUE(s.errorLine().isEmpty());
    EXPECT_FALSE(s.busy());
    EXPECT_EQ(h.server.count(kPasswordLogin), 0);
}

TEST(LoginScreenState, APendingInviteOpensCodeModeWithTheGiftBanner) {
    {
        LoginHarness h;
        // Clipboard text with the invite prefix, padded with whitespace, yields the trimmed code
        // FRIEND42, code mode and the gift banner.
        h.clipboard = QStringLiteral("  vr-invite:FRIEND42 \n");
        LoginScreenState& s = h.open();
        EXPECT_TRUE(s.giftBanner());
        EXPECT_EQ(s.mode(), LoginScreenState::Code);
        EXPECT_EQ(h.api->pendingInvite(), QStringLiteral("FRIEND42"));
    }
    {
        LoginHarness h;
        // A code from the server match gives the same banner with an empty clipboard.
        h.server.route("GET", kInviteMatch, StubReply::json(200, R"({"code":"MATCHED"})"));
        LoginScreenState& s = h.open();
        EXPECT_TRUE(s.giftBanner());
        EXPECT_EQ(h.api->pendingInvite(), QStringLiteral("MATCHED"));
    }
    {
        LoginHarness h;
        // Clipboard text without the prefix and a null match leave password mode and no banner.
        h.clipboard = QStringLiteral("nothing here");
        LoginScreenState& s = h.open();
        EXPECT_FALSE(s.giftBanner());
        EXPECT_EQ(s.mode(), LoginScreenState::Password);
    }
}

TEST(LoginScreenState, AResultAfterLeavingIsNotApplied) {
    LoginHarness h;
    StubReply slow = StubReply::json(401, R"({"error":"invalid_credentials"})");
    slow.delay = std::chrono::milliseconds(300);
    h.server.route("POST", kPasswordLogin, slow);
    LoginScreenState& s = h.open();
    s.setEmail(QStringLiteral("a@b.c"));
    auto step = s.submit();
    EXPECT_TRUE(s.busy());
    // Replacing the root while the delayed reply is pending takes the login screen away before the
    // result arrives.
    h.navigator.setRoot(QStringLiteral("HomeScreen"), nullptr);
    EXPECT_FALSE(s.shown());
    run(std::move(step));
    // If the state still exists, the late 401 was not applied: no error line, and busy was not
    // cleared.
    if (h.state) {
        EXPECT_TRUE(h.state->errorLine().isEmpty());
        EXPECT_TRUE(h.state->busy());
    }
    EXPECT_TRUE(waitUntil([&] { return h.state.isNull(); })) << "a state that left is released";
}
