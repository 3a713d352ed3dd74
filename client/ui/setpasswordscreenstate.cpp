// State of the set-password screen: straight after a code sign-in, or proving the e-mail again first.
#include "setpasswordscreenstate.h"

#include "api.h"

namespace vostrel {

// verified_ starts as alreadyVerified, so a screen opened already verified goes straight to the
// password fields, and any other first needs checkCode() to succeed.
SetPasswordScreenState::SetPasswordScreenState(const Services& services, QString email, bool alreadyVerified)
    : FormScreenState(services), email_(std::move(email)), alreadyVerified_(alreadyVerified), verified_(alreadyVerified) {}

QString SetPasswordScreenState::title() const {
    return alreadyVerified_ ? QStringLiteral("Задайте пароль") : QStringLiteral("Пароль");
}

// The request is passed to run() as a coroutine and awaited; the state changes below are made only
// when the request succeeded and the screen is still shown.
QCoro::Task<> SetPasswordScreenState::sendCode() {
    auto running = run([this]() -> QCoro::Task<> {
        QPointer self(this);
        const QString email = email_;
        auto request = api().requestCode(email, true);
        co_await std::move(request);
        if (!alive(self))
            co_return;
        codeSent_ = true;
        // email is a copy taken before the await, so the line names the address the code was
        // requested for.
        infoLine_ = QStringLiteral("Код отправлен на %1. Он действует 10 минут.").arg(email);
        Q_EMIT changed();
    });
    co_await std::move(running);
}

QCoro::Task<> SetPasswordScreenState::checkCode() {
    auto running = run([this]() -> QCoro::Task<> {
        QPointer self(this);
        // Surrounding spaces of the typed code are trimmed before it is sent.
        auto verify = api().verifyCode(email_, code_.trimmed(), true);
        co_await std::move(verify);
        if (!alive(self))
            co_return;
        // The line about the sent code is cleared once the code is accepted.
        verified_ = true;
        infoLine_.clear();
        Q_EMIT changed();
    });
    co_await std::move(running);
}

QCoro::Task<> SetPasswordScreenState::save() {
    // Both checks are local and come before any request. QString::size counts UTF-16 units, so
    // "abc1234" (7) is refused. A mismatch is reported only once the length passes.
    if (newPassword_.size() < 8) {
        errorLine_ = QStringLiteral("Не короче 8 символов");
        Q_EMIT changed();
        co_return;
    }
    if (repeat_ != newPassword_) {
        errorLine_ = QStringLiteral("Пароли не совпадают");
        Q_EMIT changed();
        co_return;
    }
    auto running = run([this]() -> QCoro::Task<> {
        QPointer self(this);
        auto saving = api().setPassword(email_, newPassword_);
        co_await std::move(saving);
        if (!alive(self))
            co_return;
        // The notice is shown first, then finish(true) closes the screen with a true result.
        navigator()->notice(QStringLiteral("Пароль сохранён"), services().noticeMs);
        finish(true);
    });
    co_await std::move(running);
}

// For a screen that must still prove the address, this does nothing.
void SetPasswordScreenState::skip() {
    if (alreadyVerified_)
        finish(false);
}

// Known codes, each with an alias where two names exist, get fixed wording. Otherwise the server's
// own message is used, and when that is empty, a generic text with the code.
QString SetPasswordScreenState::explain(const ApiError& error) {
    const QString& code = error.code();
    if (code == u"network")
        return QStringLiteral("Нет связи с сервером");
    if (code == u"invalid_code" || code == u"code_invalid")
        return QStringLiteral("Неверный или устаревший код");
    if (code == u"rate_limited")
        return QStringLiteral("Слишком много попыток, попробуйте позже");
    if (code == u"password_too_short" || code == u"weak_password")
        return QStringLiteral("Пароль слишком простой или короткий");
    if (!error.message().isEmpty())
        return error.message();
    return QStringLiteral("Не удалось: %1").arg(code);
}

}  // namespace vostrel
