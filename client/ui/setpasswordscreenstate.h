// State of the set-password screen: straight after a code sign-in, or proving the e-mail again first.
#pragma once

#include "formscreenstate.h"

#include <QString>

namespace vostrel {

class ApiError;

// Screen state with a fixed address, verification mode and title; the step flags and info line
// notify through changed(), and the three typed fields through textsChanged().
class SetPasswordScreenState : public FormScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screens")
    Q_PROPERTY(QString email READ email CONSTANT)
    Q_PROPERTY(bool alreadyVerified READ alreadyVerified CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool verified READ verified NOTIFY changed)
    Q_PROPERTY(bool codeSent READ codeSent NOTIFY changed)
    Q_PROPERTY(QString infoLine READ infoLine NOTIFY changed)
    Q_PROPERTY(QString code MEMBER code_ NOTIFY textsChanged)
    Q_PROPERTY(QString newPassword MEMBER newPassword_ NOTIFY textsChanged)
    Q_PROPERTY(QString repeat MEMBER repeat_ NOTIFY textsChanged)

public:
    // alreadyVerified true skips the send-code and check-code steps.
    SetPasswordScreenState(const Services& services, QString email, bool alreadyVerified);

    const QString& email() const { return email_; }
    bool alreadyVerified() const { return alreadyVerified_; }
    QString title() const;
    // True from the start when opened already verified, otherwise once checkCode() succeeds.
    bool verified() const { return verified_; }
    bool codeSent() const { return codeSent_; }
    const QString& infoLine() const { return infoLine_; }

    // These setters do not emit textsChanged(); writes from QML go through the MEMBER properties
    // instead.
    void setCode(const QString& text) { code_ = text; }
    void setNewPassword(const QString& text) { newPassword_ = text; }
    void setRepeat(const QString& text) { repeat_ = text; }

    // "Прислать код", "Дальше", "Сохранить"; each completes when its step has ended.
    QCoro::Task<> sendCode();
    // Sends code_ for email_.
    QCoro::Task<> checkCode();
    // Checks newPassword_ against its minimum length and against repeat_ before any request is
    // made.
    QCoro::Task<> save();
    // "Позже": leaves without a request (only when opened already verified).
    Q_INVOKABLE void skip();
    Q_INVOKABLE void pressSendCode() { detach(sendCode(), "password"); }
    Q_INVOKABLE void pressCheckCode() { detach(checkCode(), "password"); }
    Q_INVOKABLE void pressSave() { detach(save(), "password"); }

    // Static: the wording depends only on the error.
    static QString explain(const ApiError& error);

Q_SIGNALS:
    void textsChanged();

protected:
    // FormScreenState's wording hook, answered by explain().
    QString wording(const ApiError& error) const override { return explain(error); }

private:
    QString email_;
    bool alreadyVerified_;
    bool verified_;
    bool codeSent_ = false;
    QString infoLine_;
    // Filled by the view through the MEMBER properties; they are read when the steps run.
    QString code_, newPassword_, repeat_;
};

}  // namespace vostrel
