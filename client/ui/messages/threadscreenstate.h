// State of the support thread screen: one thread as a chat, marked read on open, and the composer.
#pragma once

#include "screenstate.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariantList>
#include <memory>
#include <optional>

namespace vostrel {

class ThreadScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the messages tab")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QVariantList messages READ messages NOTIFY changed)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    // Without a thread map the screen is for a new thread, which its first message creates.
    ThreadScreenState(const Services& services, std::optional<QJsonObject> thread);

    const std::optional<QString>& threadId() const { return threadId_; }
    const QJsonArray& msgs() const { return msgs_; }
    QString title() const;
    // In list order: {body, time, own}.
    QVariantList messages() const;
    const QString& text() const { return text_; }
    void setText(const QString& text);
    bool busy() const { return busy_; }
    const QString& error() const { return error_; }
    // The thread is being marked read.
    bool markingRead() const { return *markingRead_; }

    // Sends the field's text; completes when the answer has been handled.
    QCoro::Task<> send();
    Q_INVOKABLE void pressSend() { detach(send(), "send"); }

Q_SIGNALS:
    void changed();
    void textChanged();

private:
    std::optional<QString> threadId_;
    QJsonArray msgs_;
    QString text_;
    bool busy_ = false;
    QString error_;
    std::shared_ptr<bool> markingRead_ = std::make_shared<bool>(false);
};

}  // namespace vostrel
