// The messages tab's rows computed from the inbox, and what its taps do.
#include "messagestabstate.h"

#include "api.h"
#include "format.h"
#include "homescreenstate.h"
#include "threadscreenstate.h"

#include <QJsonArray>
#include <algorithm>

namespace vostrel {

namespace {

// Only a JSON true counts; a string "true" or the number 1 does not.
bool isSet(const QJsonValue& v) { return v.isBool() && v.toBool(); }

// An already finished task, returned by the reload callback once the home screen is gone.
QCoro::Task<> nothing() { co_return; }

}  // namespace

// With no messages, the creation time is shown instead of a text.
QString threadLastLine(const QJsonObject& thread) {
    const QJsonArray messages = thread.value(u"messages").toArray();
    if (messages.isEmpty())
        return timeRu(thread.value(u"created_at"));
    const QJsonObject last = messages.last().toObject();
    QString text = jsonText(last.value(u"body"));
    // CRLF is replaced before lone CR and LF, so a Windows line break becomes one space, not two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\n', u' ');
    text.replace(u'\r', u' ');
    // A 100-character body is cut to its first 80 characters plus "…", 81 in all.
    if (text.size() > 80)
        text = text.left(80) + QChar(0x2026);
    if (last.value(u"sender").toString() == u"user")
        text.prepend(QStringLiteral("Вы: "));
    return text;
}

MessagesTabState::MessagesTabState(QObject* parent) : QObject(parent) {}

MessagesTabState::MessagesTabState(const Services& services, Inbox inbox, Reload reload)
    : services_(services), inbox_(std::move(inbox)), reload_(std::move(reload)) {
    rebuild();
}

void MessagesTabState::setHome(HomeScreenState* home) {
    // Only the first non-null home is taken; later calls are ignored.
    if (home_ || !home)
        return;
    home_ = home;
    services_ = home->services();
    QPointer<HomeScreenState> h(home);
    // The callbacks hold a QPointer, so after the home screen is destroyed they give no inbox and
    // an empty reload.
    inbox_ = [h]() -> std::optional<QJsonObject> { return h ? h->inbox() : std::nullopt; };
    reload_ = [h]() -> QCoro::Task<> { return h ? h->loadInbox() : nothing(); };
    // The home screen announces every change of its own; the rows follow only the inbox's.
    connect(home, &HomeScreenState::changed, this, &MessagesTabState::inboxChanged);
    rebuild();
    Q_EMIT homeChanged();
}

bool MessagesTabState::enabled() const {
    const QJsonValue v = shownInbox_ ? shownInbox_->value(u"enabled") : QJsonValue();
    // A missing inbox, a missing key or a non-boolean value all count as enabled; only a JSON
    // false turns messaging off.
    return !(v.isBool() && !v.toBool());
}

void MessagesTabState::inboxChanged() {
    const std::optional<QJsonObject> now = inbox_ ? inbox_() : std::nullopt;
    // built_ makes the first call rebuild even when both inboxes are empty; later calls rebuild
    // only on a real change.
    if (built_ && now == shownInbox_)
        return;
    rebuild();
}

void MessagesTabState::rebuild() {
    shownInbox_ = inbox_ ? inbox_() : std::nullopt;
    built_ = true;
    const QJsonObject doc = shownInbox_.value_or(QJsonObject());

    QList<QJsonObject> list;
    for (const QJsonValue& v : doc.value(u"announcements").toArray())
        list.append(v.toObject());
    // The comparator puts pinned before unpinned, and the stable sort keeps the inbox order within
    // each group: [A, B*, C, D*] gives [B*, D*, A, C].
    std::stable_sort(list.begin(), list.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return isSet(a.value(u"pinned")) && !isSet(b.value(u"pinned"));
    });
    announcements_.clear();
    for (const QJsonObject& a : std::as_const(list))
        announcements_.append(QVariantMap{
            {QStringLiteral("id"), jsonText(a.value(u"id"))},
            {QStringLiteral("title"), jsonText(a.value(u"title"))},
            {QStringLiteral("body"), jsonText(a.value(u"body")) + u'\n' + dateRu(a.value(u"created_at"))},
            {QStringLiteral("pinned"), isSet(a.value(u"pinned"))},
            {QStringLiteral("read"), isSet(a.value(u"read"))},
        });

    threads_.clear();
    threadMaps_.clear();
    // Threads are listed only when messaging is enabled; threadMaps_ runs in step with threads_,
    // so a row index from the view finds its raw thread.
    if (enabled()) {
        for (const QJsonValue& v : doc.value(u"threads").toArray()) {
            const QJsonObject t = v.toObject();
            const QJsonValue subject = t.value(u"subject");
            const QJsonValue unread = t.value(u"unread");
            threadMaps_.append(t);
            threads_.append(QVariantMap{
                {QStringLiteral("title"), subject.isString() && !subject.toString().isEmpty() ? subject.toString()
                                                                                               : QStringLiteral("Обращение")},
                {QStringLiteral("subtitle"), threadLastLine(t)},
                {QStringLiteral("unread"), jsonText(unread)},
                {QStringLiteral("badge"), unread.toDouble() > 0},
            });
        }
    }
    Q_EMIT changed();
}

QCoro::Task<> MessagesTabState::readAnnouncement(int index) {
    // An out-of-range index or no API client does nothing.
    if (index < 0 || index >= announcements_.size() || !services_.api)
        co_return;
    const QString id = announcements_.at(index).toMap().value(QStringLiteral("id")).toString();
    QPointer self(this);
    try {
        auto mark = services_.api->markAnnouncementRead(id);
        co_await std::move(mark);
    } catch (const ApiError&) {
        co_return;  // stays unread; nothing to say
    }
    // The tab may have been destroyed during the request, so the reload callback is read through
    // the guarded pointer.
    if (!self || !self->reload_)
        co_return;
    auto reload = self->reload_();
    co_await std::move(reload);
}

void MessagesTabState::openThread(int index) {
    if (index >= 0 && index < threadMaps_.size())
        openThreadScreen(threadMaps_.at(index));
}

void MessagesTabState::writeToSupport() { openThreadScreen(std::nullopt); }

void MessagesTabState::openThreadScreen(std::optional<QJsonObject> thread) {
    if (!services_.navigator)
        return;
    auto* state = new ThreadScreenState(services_, std::move(thread));
    // The inbox reloads when the thread screen is left; the connection has this tab as its
    // context, so it is dropped if the tab goes first.
    connect(state, &ScreenState::left, this, [this] {
        if (reload_)
            detach(reload_(), "inbox");
    });
    services_.navigator->push(QStringLiteral("ThreadScreen"), state);
}

void MessagesTabState::pullRefresh() {
    if (!reload_)
        return;
    // A counter rather than a flag: overlapping refreshes keep refreshing true until the last one
    // ends.
    ++refreshing_;
    Q_EMIT refreshingChanged();
    auto reload = reload_();
    detach([](QPointer<MessagesTabState> self, QCoro::Task<> reload) -> QCoro::Task<> {
        struct Done {
            QPointer<MessagesTabState> self;
            // The destructor runs when the coroutine ends, normally or by an exception, so the
            // counter always goes down; the QPointer skips it if the tab is gone.
            ~Done() {
                if (self) {
                    --self->refreshing_;
                    Q_EMIT self->refreshingChanged();
                }
            }
        } done{self};
        co_await std::move(reload);
    }(this, std::move(reload)), "inbox");
}

}  // namespace vostrel
