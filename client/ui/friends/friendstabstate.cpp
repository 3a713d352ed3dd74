// The friends tab's loading and its two actions on the invite link.
#include "friendstabstate.h"

#include "api.h"
#include "format.h"
#include "homescreenstate.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QUrl>

namespace vostrel {

namespace {

// A count as shown: 0 when the summary has none.
QString countText(const QJsonValue& v) {
    // A missing or null count shows as "0"; any other value is shown as jsonText renders it.
    return v.isUndefined() || v.isNull() ? QStringLiteral("0") : jsonText(v);
}

}  // namespace

FriendsTabState::FriendsTabState(QObject* parent) : QObject(parent) {}

// started_ keeps componentComplete from starting a second first load.
FriendsTabState::FriendsTabState(const Services& services, TextSink copy, TextSink share)
    : copy_(std::move(copy)), share_(std::move(share)) {
    useServices(services);
    started_ = true;
    detach(load(), "referrals");
}

// Sinks are filled only while empty, so sinks given to the constructor survive a later setHome.
// The share sink keeps its own copy of openUrl, taken at this moment.
void FriendsTabState::useServices(const Services& services) {
    services_ = services;
    if (!copy_)
        copy_ = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    if (!share_) {
        // A desktop has no share sheet of its own: the message goes into a new e-mail.
        auto openUrl = services.openUrl;
        share_ = [openUrl](const QString& text) {
            // The text goes into the mailto body percent-encoded as UTF-8; a space, for example,
            // becomes %20.
            const QUrl url(QStringLiteral("mailto:?body=") + QString::fromLatin1(QUrl::toPercentEncoding(text)));
            if (openUrl)
                openUrl(url);
        };
    }
}

void FriendsTabState::setHome(HomeScreenState* home) {
    // home is set at most once; a later value or a null one is ignored.
    if (home_ || !home)
        return;
    home_ = home;
    useServices(home->services());
    Q_EMIT homeChanged();
}

void FriendsTabState::componentComplete() {
    // No load starts here unless an api is present. A view that completes before home is set
    // therefore loads nothing.
    if (!started_ && services_.api) {
        started_ = true;
        detach(load(), "referrals");
    }
}

QCoro::Task<> FriendsTabState::load() {
    QPointer self(this);
    ++loading_;
    // The guard lowers loading_ on every way out of the coroutine: success, the early returns and
    // exceptions. It skips this if the object is already gone.
    struct Done {
        QPointer<FriendsTabState> self;
        ~Done() {
            if (self)
                --self->loading_;
        }
    } done{self};
    try {
        auto call = services_.api->referrals();
        const QJsonObject summary = co_await std::move(call);
        // The object may have been destroyed during the wait, so its fields are touched only after
        // this check.
        if (!self)
            co_return;
        summary_ = summary;
        error_.clear();
    } catch (const ApiError& e) {
        if (!self)
            co_return;
        // A summary from an earlier load is kept, so the old figures stay visible next to the
        // error.
        error_ = e.code() == u"network" ? QStringLiteral("Нет связи с сервером") : QStringLiteral("Не удалось загрузить");
    }
    // Only ApiError is caught here; any other exception leaves load without emitting changed.
    Q_EMIT changed();
}

void FriendsTabState::pullRefresh() {
    // refreshing_ is a counter: overlapping pulls keep refreshing true until the last one ends.
    ++refreshing_;
    Q_EMIT refreshingChanged();
    // self is a parameter rather than a capture because the lambda object is a temporary. It is
    // gone after the call, while the coroutine frame keeps its parameters.
    detach([](QPointer<FriendsTabState> self) -> QCoro::Task<> {
        struct Done {
            QPointer<FriendsTabState> self;
            ~Done() {
                if (self) {
                    --self->refreshing_;
                    Q_EMIT self->refreshingChanged();
                }
            }
        } done{self};
        co_await self->load();
    }(this), "referrals");
}

QString FriendsTabState::link() const { return summary_ ? jsonText(summary_->value(u"invite_link")) : QString(); }

QString FriendsTabState::message() const {
    return QStringLiteral("Дарю тебе 3 дня Вострель бесплатно и 50 ₽ на первую оплату. Мне тоже начислят бонус, "
                          "если останешься. Забирай: ") +
           link();
}

QString FriendsTabState::referralsCount() const {
    return countText(summary_.value_or(QJsonObject()).value(u"referrals_count"));
}

QString FriendsTabState::accrualsCount() const {
    return countText(summary_.value_or(QJsonObject()).value(u"accruals_count"));
}

QString FriendsTabState::availableLabel() const {
    const QJsonValue v = summary_.value_or(QJsonObject()).value(u"available_label");
    return v.isUndefined() || v.isNull() ? QStringLiteral("0 ₽") : jsonText(v);
}

QVariantList FriendsTabState::accruals() const {
    QVariantList out;
    const QJsonArray rows = summary_.value_or(QJsonObject()).value(u"accrual_rows").toArray();
    for (const QJsonValue& v : rows) {
        // The list is capped at 20 rows, even when the summary holds more.
        if (out.size() == 20)
            break;
        const QJsonObject row = v.toObject();
        out.append(QVariantMap{{QStringLiteral("title"), jsonText(row.value(u"title"))},
                               {QStringLiteral("amount"), jsonText(row.value(u"amount"))}});
    }
    return out;
}

void FriendsTabState::share() {
    if (share_)
        share_(message());
}

void FriendsTabState::copyLink() {
    if (copy_)
        copy_(link());
    // The notice is shown even when the link is empty and nothing useful was copied.
    if (services_.navigator)
        services_.navigator->notice(QStringLiteral("Ссылка скопирована"), services_.noticeMs);
}

}  // namespace vostrel
