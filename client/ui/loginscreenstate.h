// State of the sign-in screen: e-mail with a password or a one-time code, the gift banner, its wording.
#pragma once

#include "invite.h"
#include "formscreenstate.h"

#include <QString>
#include <functional>

namespace vostrel {

class ApiError;

class LoginScreenState : public FormScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(bool codeSent READ codeSent NOTIFY changed)
    Q_PROPERTY(bool giftBanner READ giftBanner NOTIFY changed)
    Q_PROPERTY(QString email MEMBER email_ NOTIFY textsChanged)
    Q_PROPERTY(QString code MEMBER code_ NOTIFY textsChanged)
    Q_PROPERTY(QString password MEMBER password_ NOTIFY textsChanged)
    Q_PROPERTY(bool showPassword READ showPassword NOTIFY changed)
    Q_PROPERTY(bool showCode READ showCode NOTIFY changed)
    Q_PROPERTY(QString submitText READ submitText NOTIFY changed)
    Q_PROPERTY(bool inviteChecked READ inviteChecked NOTIFY changed)

public:
    enum Mode { Password, Code };
    Q_ENUM(Mode)

    LoginScreenState(const Services& services, std::function<void()> onSignedIn);

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    bool codeSent() const { return codeSent_; }
    bool giftBanner() const { return giftBanner_; }
    bool showPassword() const { return mode_ == Password; }
    bool showCode() const { return mode_ == Code && codeSent_; }
    QString submitText() const;
    // The invite capture started at creation has ended.
    bool inviteChecked() const { return inviteChecked_; }

    void setEmail(const QString& text) { email_ = text; }
    void setCode(const QString& text) { code_ = text; }
    void setPassword(const QString& text) { password_ = text; }

    // The main button; completes when the step has ended.
    QCoro::Task<> submit();
    // "Нет подписки? Купить": the purchase screen, which signs in through our callback.
    Q_INVOKABLE void buy();
    Q_INVOKABLE void press() { detach(submit(), "login"); }

    static QString explain(const ApiError& error);

Q_SIGNALS:
    void textsChanged();

protected:
    QString wording(const ApiError& error) const override { return explain(error); }

private:
    QCoro::Task<> checkInvite();
    QCoro::Task<> passwordSignIn(QString email);
    QCoro::Task<> requestCode(QString email);
    QCoro::Task<> verifyCode(QString email);

    std::function<void()> onSignedIn_;
    Mode mode_ = Password;
    bool codeSent_ = false;
    bool giftBanner_ = false;
    bool inviteChecked_ = false;
    QString email_, code_, password_;
};

}  // namespace vostrel
