// The support thread screen's state: the thread's messages, sending, and the first send of a new thread.
#include "threadscreenstate.h"

#include "api.h"
#include "format.h"

#include <QDateTime>

namespace vostrel {

ThreadScreenState::ThreadScreenState(const Services& services, std::optional<QJsonObject> thread)
    : ScreenState(services) {
    if (!thread)
        return;
    const QString id = jsonText(thread->value(u"id"));
    // An empty id leaves threadId_ unset, so the screen acts as a new thread.
    if (!id.isEmpty())
        threadId_ = id;
    msgs_ = thread->value(u"messages").toArray();
    if (threadId_) {
        // Whether it is marked or not changes nothing here.
        *markingRead_ = true;
        detach([](Api& api, QString id, std::shared_ptr<bool> marking) -> QCoro::Task<> {
            try {
                auto mark = api.markThreadRead(id);
                co_await std::move(mark);
            } catch (const ApiError&) {
            }
            *marking = false;
        }(api(), *threadId_, markingRead_), "thread read");
    }
}

QString ThreadScreenState::title() const {
    return threadId_ ? QStringLiteral("Поддержка") : QStringLiteral("Новое обращение");
}

QVariantList ThreadScreenState::messages() const {
    QVariantList out;
    for (const QJsonValue& v : msgs_) {
        const QJsonObject m = v.toObject();
        out.append(QVariantMap{
            {QStringLiteral("body"), jsonText(m.value(u"body"))},
            {QStringLiteral("time"), timeRu(m.value(u"created_at"))},
            {QStringLiteral("own"), m.value(u"sender").toString() == u"user"},
        });
    }
    return out;
}

void ThreadScreenState::setText(const QString& text) {
    // Emits only on a real change, so unchanged text sends no signal.
    if (text == text_)
        return;
    text_ = text;
    Q_EMIT textChanged();
}

QCoro::Task<> ThreadScreenState::send() {
    const QString text = text_.trimmed();
    // An empty or blank text does nothing, and busy_ stops a second send while one is running.
    if (text.isEmpty() || busy_)
        co_return;
    busy_ = true;
    error_.clear();
    Q_EMIT changed();
    QPointer self(this);
    try {
        if (!threadId_) {
            auto write = api().writeToSupport(text);
            const QString id = co_await std::move(write);
            if (!alive(self))
                co_return;
            // The id the first message created is kept, so later sends go to replyInThread.
            threadId_ = id;
        } else {
            auto reply = api().replyInThread(*threadId_, text);
            co_await std::move(reply);
            if (!alive(self))
                co_return;
        }
        // The sent message is added locally with the current local time in the ISO-like form that
        // timeRu reads; it is not reloaded from the server.
        QJsonArray copy = msgs_;
        copy.append(QJsonObject{
            {QStringLiteral("sender"), QStringLiteral("user")},
            {QStringLiteral("body"), text},
            {QStringLiteral("created_at"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))},
        });
        msgs_ = copy;
        // The field is cleared only after a successful send, so a failed text can be sent again.
        setText(QString());
    } catch (const ApiError& e) {
        if (!alive(self))
            co_return;
        // Code "x" gives "Не отправилось: x"; busy_ is then cleared below, as after a success.
        error_ = e.code() == u"network" ? QStringLiteral("Нет связи с сервером")
                                        : QStringLiteral("Не отправилось: ") + e.code();
    } catch (...) {
        // Other exceptions still clear busy_ if the screen exists, then pass on.
        if (alive(self)) {
            busy_ = false;
            Q_EMIT changed();
        }
        throw;
    }
    busy_ = false;
    Q_EMIT changed();
}

}  // namespace vostrel
