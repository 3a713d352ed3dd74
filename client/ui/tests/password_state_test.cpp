// The set-password screen's state: both openings, the recovery code, the checks before saving, wording.
#include "apierror.h"
#include "setpasswordscreenstate.h"
#include "uitest.h"

#include <QCoroFuture>
#include <QSignalSpy>

using namespace vostrel;
using namespace vostrel::test;

namespace {

const QByteArray kRequestCode = "/cabinet/auth/request-code/";
const QByteArray kVerifyCode = "/cabinet/auth/verify-code/";
const QByteArray kSetPassword = "/cabinet/auth/set-password/";

// The screen is pushed onto a HomeScreen root, so a stack of one entry after a save shows the
// screen has closed. The notices spy records the navigator's noticed signal: its first argument is
// the text and its second an int (100 after a save).
struct PasswordHarness : ScreenHarness {
    QPointer<SetPasswordScreenState> state;
    QSignalSpy notices{&navigator, &Navigator::noticed};

    // alreadyVerified picks the opening. false is the route from settings: a recovery code is
    // needed first and the title is "Пароль". true goes straight to choosing a password under
    // "Задайте пароль". state is a QPointer, so it reads null once the screen object is deleted.
    SetPasswordScreenState& open(bool alreadyVerified) {
        navigator.setRoot(QStringLiteral("HomeScreen"), nullptr);
        state = new SetPasswordScreenState(services(), QStringLiteral("user@mail.ru"), alreadyVerified);
        navigator.push(QStringLiteral("SetPasswordScreen"), state);
        return *state;
    }
};

}  // namespace

// Every case uses status 400, so only the code and the message decide the wording. Two codes can
// share one line ("invalid_code" and "code_invalid"). A code without wording of its own shows the
// message if there is one ("email_taken"), otherwise "Не удалось: " and the code ("http_500").
TEST(SetPasswordScreenState, ExplainsEveryCode) {
    const struct {
        const char* code;
        const char* message;
        const char* shown;
    } cases[] = {
        {"network", "refused", "Нет связи с сервером"},
        {"invalid_code", "", "Неверный или устаревший код"},
        {"code_invalid", "x", "Неверный или устаревший код"},
        {"rate_limited", "", "Слишком много попыток, попробуйте позже"},
        {"password_too_short", "", "Пароль слишком простой или короткий"},
        {"weak_password", "", "Пароль слишком простой или короткий"},
        {"email_taken", "Почта занята", "Почта занята"},
        {"http_500", "", "Не удалось: http_500"},
    };
    // Streaming c.code names the failing case in the output.
    for (const auto& c : cases)
        EXPECT_EQ(SetPasswordScreenState::explain(ApiError(QString::fromUtf8(c.code), 400, QString::fromUtf8(c.message))),
                  QString::fromUtf8(c.shown))
            << c.code;
}

TEST(SetPasswordScreenState, FromSettingsProvesTheAddressWithARecoveryCode) {
    PasswordHarness h;
    h.server.route("POST", kRequestCode, StubReply::json(200, "{}"));
    h.server.route("POST", kVerifyCode, StubReply::json(400, R"({"error":"code_invalid"})"));
    SetPasswordScreenState& s = h.open(false);
    EXPECT_EQ(s.title(), QStringLiteral("Пароль"));
    EXPECT_FALSE(s.verified());
    // On this opening skip leaves the screen shown, unlike the verified opening, where it closes
    // with false.
    s.skip();  // no "Позже" here
    EXPECT_TRUE(s.shown());

    // The request for a code is marked recovery:true, and the info line names the address and the
    // ten-minute lifetime.
    run(s.sendCode());
    EXPECT_EQ(h.lastBody(kRequestCode).value("recovery"), QJsonValue(true));
    EXPECT_TRUE(s.codeSent());
    EXPECT_EQ(s.infoLine(), QStringLiteral("Код отправлен на user@mail.ru. Он действует 10 минут."));

    s.setCode(QStringLiteral(" 0000 "));
    // A rejected code shows the explained wording but keeps codeSent and the info line, so the
    // user can type another code without asking again.
    run(s.checkCode());
    EXPECT_EQ(s.errorLine(), QStringLiteral("Неверный или устаревший код"));
    EXPECT_FALSE(s.verified());
    EXPECT_TRUE(s.codeSent());
    EXPECT_FALSE(s.infoLine().isEmpty()) << "the info line stays through a failed step";

    // Routing the same path again replaces the stubbed reply, so the second check succeeds.
    h.server.route("POST", kVerifyCode, StubReply::json(200, R"({"token":"fresh"})"));
    // The spaces are trimmed before sending: " 4321 " arrives as "4321".
    s.setCode(QStringLiteral(" 4321 "));
    run(s.checkCode());
    const QJsonObject body = h.lastBody(kVerifyCode);
    EXPECT_EQ(body.value("code").toString(), QStringLiteral("4321"));
    EXPECT_EQ(body.value("recovery"), QJsonValue(true));
    EXPECT_TRUE(s.verified());
    EXPECT_TRUE(s.infoLine().isEmpty());
    EXPECT_TRUE(s.errorLine().isEmpty());
    // The token from the verify reply is taken over by the backend client.
    EXPECT_EQ(h.api->token(), QStringLiteral("fresh"));
}

TEST(SetPasswordScreenState, SaveChecksLengthAndRepeatThenSavesAndCloses) {
    PasswordHarness h;
    h.server.route("POST", kSetPassword, StubReply::json(200, "{}"));
    SetPasswordScreenState& s = h.open(true);
    EXPECT_EQ(s.title(), QStringLiteral("Задайте пароль"));
    // The future is taken before saving; it finishes with true only when the save succeeds.
    const QFuture<bool> result = s.result();

    // Seven characters are refused on the client with "Не короче 8 символов".
    s.setNewPassword(QStringLiteral("1234567"));
    s.setRepeat(QStringLiteral("1234567"));
    run(s.save());
    EXPECT_EQ(s.errorLine(), QStringLiteral("Не короче 8 символов"));

    s.setNewPassword(QStringLiteral("12345678"));
    // The repeat is compared untrimmed, so one trailing space makes it differ. The zero count
    // below shows neither refused attempt reached the backend.
    s.setRepeat(QStringLiteral("12345678 "));
    run(s.save());
    EXPECT_EQ(s.errorLine(), QStringLiteral("Пароли не совпадают"));
    EXPECT_EQ(h.server.count(kSetPassword), 0);

    s.setRepeat(QStringLiteral("12345678"));
    run(s.save());
    const QJsonObject body = h.lastBody(kSetPassword);
    EXPECT_EQ(body.value("email").toString(), QStringLiteral("user@mail.ru"));
    EXPECT_EQ(body.value("password").toString(), QStringLiteral("12345678"));
    EXPECT_EQ(body.value("password_confirm").toString(), QStringLiteral("12345678"));
    // A successful save sends one notice, "Пароль сохранён" with 100, resolves the result true,
    // and pops the screen back to the root.
    ASSERT_EQ(h.notices.size(), 1);
    EXPECT_EQ(h.notices.first().value(0).toString(), QStringLiteral("Пароль сохранён"));
    EXPECT_EQ(h.notices.first().value(1).toInt(), 100);
    ASSERT_TRUE(result.isFinished());
    EXPECT_TRUE(result.result());
    EXPECT_EQ(h.navigator.stack().size(), 1);
}

// A backend refusal is worded through explain. The screen stays open with busy cleared and sends
// no notice.
TEST(SetPasswordScreenState, ASaveRejectedByTheBackendStaysOpen) {
    PasswordHarness h;
    h.server.route("POST", kSetPassword, StubReply::json(400, R"({"error":"weak_password"})"));
    SetPasswordScreenState& s = h.open(true);
    s.setNewPassword(QStringLiteral("password"));
    s.setRepeat(QStringLiteral("password"));
    run(s.save());
    EXPECT_EQ(s.errorLine(), QStringLiteral("Пароль слишком простой или короткий"));
    EXPECT_TRUE(s.shown());
    EXPECT_FALSE(s.busy());
    EXPECT_EQ(h.notices.size(), 0);
}

// On the verified opening skip resolves the result with false and sends no request at all.
TEST(SetPasswordScreenState, LaterClosesWithFalseWithoutARequest) {
    PasswordHarness h;
    SetPasswordScreenState& s = h.open(true);
    const QFuture<bool> result = s.result();
    s.skip();
    ASSERT_TRUE(result.isFinished());
    EXPECT_FALSE(result.result());
    EXPECT_TRUE(h.server.requests().isEmpty());
}
