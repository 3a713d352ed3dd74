// State of the sign-in screen: e-mail with a password or a one-time code, the gift banner, its wording.
#include "loginscreenstate.h"

#include "api.h"
#include "purchasescreenstate.h"
#include "setpasswordscreenstate.h"

#include <QCoroFuture>

namespace vostrel {

LoginScreenState::LoginScreenState(const Services& services, std::function<void()> onSignedIn)
    : FormScreenState(services), onSignedIn_(std::move(onSignedIn)) {
    // Starts the invite check without waiting for it, so the screen is usable while inviteChecked
    // is still false.
    detach(checkInvite(), "login");
}

// Runs captureInvite with the clipboard reader; if the API then holds a pending invite, the gift
// banner shows and the form switches to one-time-code sign-in.
QCoro::Task<> LoginScreenState::checkInvite() {
    QPointer self(this);
    Api& api = this->api();
    auto capture = vostrel::captureInvite(api, services().clipboard);
    co_await std::move(capture);
    // The state may have been destroyed during the wait, so alive() is checked before any member
    // is touched.
    if (!alive(self))
        co_return;
    inviteChecked_ = true;
    if (!api.pendingInvite().isEmpty()) {
        giftBanner_ = true;
        mode_ = Code;
    }
    Q_EMIT changed();
}

void LoginScreenState::setMode(Mode mode) {
    mode_ = mode;
    // An error from the other mode would not fit the new fields, so the error line is cleared on
    // each switch.
    errorLine_.clear();
    Q_EMIT changed();
}

QString LoginScreenState::submitText() const {
    // Password mode and a sent code both lead to signing in, so they share the "Войти" label.
    return mode_ == Password || codeSent_ ? QStringLiteral("Войти") : QStringLiteral("Получить код");
}

QCoro::Task<> LoginScreenState::submit() {
    const QString email = email_.trimmed().toLower();
    if (!email.contains(u'@')) {
        errorLine_ = QStringLiteral("Введите почту.");
        Q_EMIT changed();
        co_return;
    }
    // Picks one of three steps: password mode signs in; code mode first requests a code, then
    // verifies it once codeSent_ is set.
    std::function<QCoro::Task<>()> step;
    if (mode_ == Password)
        step = [this, email] { return passwordSignIn(email); };
    else if (codeSent_)
        step = [this, email] { return verifyCode(email); };
    else
        step = [this, email] { return requestCode(email); };
    auto running = run(std::move(step));
    co_await std::move(running);
}

QCoro::Task<> LoginScreenState::passwordSignIn(QString email) {
    // The callback is copied before the wait so it can still run if this state is destroyed
    // meanwhile; if the login throws, it never runs.
    const auto signedIn = onSignedIn_;
    auto login = api().passwordLogin(email, password_);
    co_await std::move(login);
    signedIn();
}

QCoro::Task<> LoginScreenState::requestCode(QString email) {
    QPointer self(this);
    auto request = api().requestCode(email);
    co_await std::move(request);
    if (!alive(self))
        co_return;
    codeSent_ = true;
    Q_EMIT changed();
}

QCoro::Task<> LoginScreenState::verifyCode(QString email) {
    QPointer self(this);
    const auto signedIn = onSignedIn_;
    // The services are copied for the same reason: the navigator is used after the await, when
    // this state may be gone.
    const Services services = this->services();
    auto verify = api().verifyCode(email, code_.trimmed());
    const bool needsPassword = co_await std::move(verify);
    // A true answer means the account still needs a password; sign-in waits for the set-password
    // screen's future to resolve, whatever its value.
    if (needsPassword && alive(self)) {
        auto* next = new SetPasswordScreenState(services, email, true);
        const QFuture<bool> closed = next->result();
        services.navigator->push(QStringLiteral("SetPasswordScreen"), next);
        co_await closed;
    }
    signedIn();
}

void LoginScreenState::buy() {
    // The purchase screen gets the same sign-in callback, so finishing there signs in as this
    // screen would.
    navigator()->push(QStringLiteral("PurchaseScreen"), new PurchaseScreenState(services(), onSignedIn_));
}

// Known codes get fixed wording; otherwise the server's message is used, else a generic line, e.g.
// code "x" with no message gives "Не получилось (x).".
QString LoginScreenState::explain(const ApiError& error) {
    const QString& code = error.code();
    if (code == u"invalid_code")
        return QStringLiteral("Код не подошёл. Проверьте и введите ещё раз.");
    if (code == u"invalid_credentials")
        return QStringLiteral("Почта или пароль не подошли.");
    if (code == u"try_later")
        return QStringLiteral("Слишком много попыток. Подождите немного.");
    if (code == u"network")
        return QStringLiteral("Нет связи с сервером. Проверьте интернет.");
    if (!error.message().isEmpty())
        return error.message();
    return QStringLiteral("Не получилось (%1).").arg(code);
}

}  // namespace vostrel
