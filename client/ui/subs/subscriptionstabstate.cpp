// State of the subscriptions tab: the cards, the auto-renew switch-off with its confirmation, and the
// buying and renewing flow (plans, bonus, the plan chooser, checkout).
#include "subscriptionstabstate.h"

#include "api.h"
#include "apierror.h"
#include "format.h"
#include "homescreenstate.h"

#include <QCoroFuture>
#include <QPromise>
#include <QUrl>
#include <cmath>

namespace vostrel {

namespace {

// Shown after auto-renew has been switched off.
const QString kStopped = QStringLiteral("Автопродление отключено.");
// Shown once the payment page has been handed to the browser.
const QString kPayOpened = QStringLiteral(
    "Оплатите на открывшейся странице и вернитесь — срок обновится сам. Если не обновился, потяните список вниз.");

// Only a JSON true counts; "true" as a string or 1 reads as false.
bool flag(const QJsonObject& record, const QString& name) { return record.value(name) == QJsonValue(true); }
QString text(const QJsonObject& record, const QString& name) { return jsonText(record.value(name)); }

// A number member read as an integer; 0 when absent or not a number.
qint64 integer(const QJsonValue& value) {
    // Numbers are truncated and strings are parsed after trimming: 299.9 gives 299, " 12 " gives
    // 12, and "abc" gives 0.
    if (value.isDouble())
        return static_cast<qint64>(value.toDouble());
    if (value.isString())
        return value.toString().trimmed().toLongLong();
    return 0;
}

// nullopt unless duration_unit is "months". A months plan without a readable value gives 0, not
// nullopt.
std::optional<qint64> months(const QJsonObject& plan) {
    if (text(plan, QStringLiteral("duration_unit")) != u"months")
        return std::nullopt;
    return integer(plan.value(QStringLiteral("duration_value")));
}

// Fallbacks in order: a non-empty title, then the plan's product as text, then a generic name.
QString cardTitle(const QJsonObject& sub) {
    const QJsonValue title = sub.value(QStringLiteral("title"));
    if (title.isString() && !title.toString().isEmpty())
        return title.toString();
    const QJsonValue product = sub.value(QStringLiteral("plan")).toObject().value(QStringLiteral("product"));
    if (!product.isNull() && !product.isUndefined())
        return jsonText(product);
    return QStringLiteral("Подписка");
}

}  // namespace

// The bonus never brings the price below 100 minor units, and a negative balance or a price of 100
// or less takes nothing off. For example, price 29900 with balance 50000 takes off 29800 and
// leaves 100; with balance 5000 it leaves 24900.
qint64 withBonus(qint64 priceMinor, qint64 balanceMinor) {
    const qint64 deduction = std::max<qint64>(0, std::min(balanceMinor, priceMinor - 100));
    return priceMinor - deduction;
}

// For example, a 12-month plan at 299000 and a 1-month plan at 29900: perMonth is 24916.67, passed
// rounded (24917) to rubRu(), and the saving is (1 − 24916.67/29900)·100 ≈ 17 %.
std::optional<QString> planNote(const QJsonObject& plan, const QJsonArray& plans, bool current) {
    QStringList parts;
    const std::optional<qint64> m = months(plan);
    const qint64 price = integer(plan.value(QStringLiteral("price_minor")));
    if (m && *m > 1 && price > 0) {
        const double perMonth = static_cast<double>(price) / static_cast<double>(*m);
        parts.append(rubRu(std::llround(perMonth)) + QStringLiteral(" в месяц"));
        double monthly = 0;
        for (const QJsonValue& other : plans) {
            // The first plan in the list that lasts exactly one month is the reference; a nullopt
            // never equals 1.
            if (months(other.toObject()) == 1) {
                monthly = static_cast<double>(integer(other.toObject().value(QStringLiteral("price_minor"))));
                break;
            }
        }
        // A saving is shown only when there is a monthly reference and this plan is cheaper per
        // month.
        if (monthly > 0 && perMonth < monthly)
            parts.append(QStringLiteral("выгода ") + QString::number(std::llround((1 - perMonth / monthly) * 100)) +
                         QStringLiteral(" %"));
    }
    if (current)
        parts.append(QStringLiteral("ваш тариф"));
    // Plans with nothing to say give no note at all.
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

// Made by the view; everything else arrives through setHome().
SubscriptionsTabState::SubscriptionsTabState(QObject* parent) : QObject(parent) {}

// Made directly: fixed services, list and refresh callback, with no home, so alive() checks only
// that the tab exists.
SubscriptionsTabState::SubscriptionsTabState(const Services& services, QJsonArray subs, Refresh refresh, QObject* parent)
    : QObject(parent), services_(services), subs_(std::move(subs)), refresh_(std::move(refresh)) {}

SubscriptionsTabState::~SubscriptionsTabState() {
    // Waits on a question end when the tab goes; they find the tab gone and stop.
    if (auto c = std::move(confirm_)) {
        c->addResult(false);
        c->finish();
    }
    if (auto s = std::move(sheet_)) {
        s->addResult(-1);
        s->finish();
    }
}

// Only the first non-null home is taken. From then on the list, services and refresh come from it.
void SubscriptionsTabState::setHome(HomeScreenState* home) {
    if (home_ || !home)
        return;
    home_ = home;
    services_ = home->services();
    subs_ = home->subs();
    // The reload goes through the home screen and does nothing once that screen has gone.
    refresh_ = [home = QPointer(home)]() -> QCoro::Task<> {
        if (home)
            co_await home->load();
    };
    // The home screen's reloads bring the new list.
    connect(home, &HomeScreenState::changed, this, [this] {
        // The list is compared so that home changes which leave it the same do not re-emit.
        if (home_ && home_->subs() != subs_) {
            subs_ = home_->subs();
            Q_EMIT changed();
        }
    });
    Q_EMIT homeChanged();
    Q_EMIT changed();
}

// With home_ null (never set, or that screen already gone) only the tab's existence counts;
// otherwise the home page must still be shown.
bool SubscriptionsTabState::alive(const QPointer<SubscriptionsTabState>& self) {
    return self && (!self->home_ || self->home_->shown());
}

void SubscriptionsTabState::setBusy(bool busy) {
    busy_ = busy;
    Q_EMIT changed();
}

void SubscriptionsTabState::showError(const ApiError& e) {
    // The server's message when it has one, otherwise a generic text with the code.
    message_ = e.message().isEmpty() ? QStringLiteral("Не удалось: ") + e.code() : e.message();
    Q_EMIT changed();
}

QVariantList SubscriptionsTabState::cards() const {
    QVariantList cards;
    for (const QJsonValue& value : subs_) {
        const QJsonObject sub = value.toObject();
        const bool autoRenew = flag(sub, QStringLiteral("auto_renew"));
        const bool appOnly = flag(sub, QStringLiteral("app_only"));
        const QJsonValue next = sub.value(QStringLiteral("next_charge_at"));
        // The next charge date is shown only while auto-renew is on and the date is present.
        const bool hasNext = autoRenew && !next.isNull() && !next.isUndefined();
        cards.append(QVariantMap{
            {QStringLiteral("title"), cardTitle(sub)},
            {QStringLiteral("active"), text(sub, QStringLiteral("status")).toLower() == u"active"},
            {QStringLiteral("statusLabel"), subscriptionStatusLabel(sub)},
            {QStringLiteral("idText"), QStringLiteral("ID ") + text(sub, QStringLiteral("display_id"))},
            {QStringLiteral("planTitle"), text(sub.value(QStringLiteral("plan")).toObject(), QStringLiteral("title"))},
            {QStringLiteral("until"), dateRu(sub.value(QStringLiteral("expires_at")))},
            {QStringLiteral("autoRenew"), autoRenew},
            {QStringLiteral("autoRenewWord"), autoRenew ? QStringLiteral("включено") : QStringLiteral("выключено")},
            {QStringLiteral("nextCharge"), hasNext ? QStringLiteral(", следующее списание ") + dateRu(next) : QString()},
            {QStringLiteral("appOnly"), appOnly},
            {QStringLiteral("renewText"), appOnly ? QStringLiteral("Оформить подписку") : QStringLiteral("Продлить")},
        });
    }
    return cards;
}

QString SubscriptionsTabState::bonusTitle() const { return QStringLiteral("Списать бонусы (") + balanceLabel_ + u')'; }

void SubscriptionsTabState::setUseBonus(bool on) {
    // Setting the same value emits nothing.
    if (on == useBonus_)
        return;
    useBonus_ = on;
    Q_EMIT changed();
}

QVariantList SubscriptionsTabState::planRows() const {
    QVariantList rows;
    for (const QJsonValue& value : plans_) {
        const QJsonObject plan = value.toObject();
        // The plan being renewed is marked in its note; for a new subscription currentPlan_ is
        // empty and nothing is marked.
        const bool current = currentPlan_ && text(plan, QStringLiteral("code")) == *currentPlan_;
        const std::optional<QString> note = planNote(plan, plans_, current);
        rows.append(QVariantMap{
            {QStringLiteral("title"), text(plan, QStringLiteral("title"))},
            {QStringLiteral("note"), note.value_or(QString())},
            {QStringLiteral("price"),
             useBonus_ ? rubRu(withBonus(integer(plan.value(QStringLiteral("price_minor"))), balance_)) : QString()},
            {QStringLiteral("label"), text(plan, QStringLiteral("price_label"))},
        });
    }
    return rows;
}

void SubscriptionsTabState::buy() { detach(pay(), "pay"); }

void SubscriptionsTabState::renew(int index) {
    // Indexes outside the list are ignored.
    if (index < 0 || index >= subs_.size())
        return;
    detach(pay(subs_.at(index).toObject()), "renew");
}

void SubscriptionsTabState::tapStopAutoRenew(int index) {
    if (index < 0 || index >= subs_.size())
        return;
    detach(stopAutoRenew(subs_.at(index).toObject()), "auto-renew");
}

void SubscriptionsTabState::answer(bool yes) {
    // With no question waiting nothing happens. Taking the promise first means a second answer
    // finds none.
    if (auto c = std::move(confirm_)) {
        c->addResult(yes);
        c->finish();
        Q_EMIT changed();
    }
}

void SubscriptionsTabState::choose(int index) {
    // As with answer(): only a waiting sheet is completed, and only once.
    if (auto s = std::move(sheet_)) {
        s->addResult(index);
        s->finish();
        Q_EMIT changed();
    }
}

void SubscriptionsTabState::pullRefresh() {
    detach(refresh(), "refresh");
}

QCoro::Task<> SubscriptionsTabState::refresh() {
    QPointer self(this);
    // A counter, so overlapping refreshes keep the view refreshing until the last one ends.
    ++refreshing_;
    Q_EMIT changed();
    // Done's destructor runs when the coroutine frame ends, by return or by exception, so the
    // counter is always given back while the tab exists.
    struct Done {
        QPointer<SubscriptionsTabState> self;
        ~Done() {
            if (self) {
                --self->refreshing_;
                Q_EMIT self->changed();
            }
        }
    } done{self};
    // Copied so the callback survives the tab during the await.
    Refresh reload = refresh_;
    if (reload)
        co_await reload();
}

QCoro::Task<> SubscriptionsTabState::stopAutoRenew(QJsonObject sub) {
    QPointer self(this);
    // One question or sheet at a time: while either waits, a new request returns without a word.
    if (confirm_ || sheet_)
        co_return;
    confirmText_ = QStringLiteral("Подписка будет действовать до ") + dateRu(sub.value(QStringLiteral("expires_at"))) +
                   QStringLiteral(", дальше её нужно будет продлить вручную.");
    auto question = std::make_shared<QPromise<bool>>();
    question->start();
    confirm_ = question;
    Q_EMIT changed();
    const QFuture<bool> answered = question->future();
    co_await answered;
    // A promise finished without a result counts as no.
    const bool yes = answered.resultCount() > 0 && answered.result();
    if (!yes || !alive(self))
        co_return;

    setBusy(true);
    // From here busy is cleared on every exit, error or return, as long as the tab is alive.
    struct NotBusy {
        QPointer<SubscriptionsTabState> self;
        ~NotBusy() {
            if (alive(self))
                self->setBusy(false);
        }
    } notBusy{self};
    Api& api = *services_.api;
    const Refresh reload = refresh_;
    try {
        auto call = api.disableAutoRenew(text(sub, QStringLiteral("id")));
        co_await std::move(call);
        if (!alive(self))
            co_return;
        message_ = kStopped;
        Q_EMIT changed();
        // The list is reloaded after the message, so the card shows auto-renew off.
        if (reload)
            co_await reload();
    } catch (const ApiError& e) {
        if (alive(self))
            showError(e);
    }
}

// Without renew this buys a new subscription; with it, the given one is renewed and its plan
// marked as current.
QCoro::Task<> SubscriptionsTabState::pay(std::optional<QJsonObject> renew) {
    QPointer self(this);
    if (confirm_ || sheet_)
        co_return;
    Api& api = *services_.api;
    QJsonArray plans;
    try {
        plans = co_await api.plans();
    } catch (const ApiError& e) {
        if (alive(self)) {
            // A network failure gets its own wording; any other error shows its code, and the flow
            // ends.
            message_ = e.code() == u"network" ? QStringLiteral("Нет связи с сервером") : QStringLiteral("Ошибка: ") + e.code();
            Q_EMIT changed();
        }
        co_return;
    }
    qint64 balance = 0;
    QString balanceLabel;
    try {
        // Any failure of the bonus request is swallowed (see the catch).
        const QJsonObject bonus = co_await api.bonus();
        balance = integer(bonus.value(QStringLiteral("balance_minor")));
        balanceLabel = text(bonus, QStringLiteral("balance_label"));
    } catch (...) {
        // Without a balance the flow goes on at full prices.
        balance = 0;
        balanceLabel.clear();
    }
    // Checked again after both awaits: another flow may have opened a sheet or question meanwhile.
    if (!alive(self) || sheet_ || confirm_)
        co_return;

    plans_ = plans;
    balance_ = balance;
    balanceLabel_ = balanceLabel;
    // The bonus is switched on by default whenever there is a positive balance.
    useBonus_ = balance > 0;
    currentPlan_.reset();
    if (renew) {
        const QJsonValue code = renew->value(QStringLiteral("plan")).toObject().value(QStringLiteral("code"));
        if (!code.isNull() && !code.isUndefined())
            currentPlan_ = jsonText(code);
    }
    sheetTitle_ = renew ? QStringLiteral("Продлить подписку ") + text(*renew, QStringLiteral("display_id"))
                        : QStringLiteral("Новая подписка");
    auto choice = std::make_shared<QPromise<int>>();
    choice->start();
    sheet_ = choice;
    Q_EMIT changed();
    const QFuture<int> chosen = choice->future();
    co_await chosen;
    // -1 when the sheet ended without a choice, for example when the destructor finished it.
    const int index = chosen.resultCount() > 0 ? chosen.result() : -1;
    if (!alive(self) || index < 0 || index >= plans_.size())
        co_return;
    const QJsonObject plan = plans_.at(index).toObject();
    // The bonus choice is read once, at the moment of choosing.
    const bool useBonus = useBonus_;

    setBusy(true);
    message_.clear();
    Q_EMIT changed();
    struct NotBusy {
        QPointer<SubscriptionsTabState> self;
        ~NotBusy() {
            if (alive(self))
                self->setBusy(false);
        }
    } notBusy{self};
    // Copied so the browser can still be opened if the tab goes during checkout.
    const std::function<bool(const QUrl&)> openUrl = services_.openUrl;
    try {
        auto call = api.checkout(text(plan, QStringLiteral("code")),
                                 renew ? text(*renew, QStringLiteral("id")) : QString(), useBonus);
        const QString url = co_await std::move(call);
        // Whether the browser opened is not checked; the message about the opened page is set
        // anyway.
        if (openUrl)
            openUrl(QUrl(url));
        if (alive(self)) {
            message_ = kPayOpened;
            Q_EMIT changed();
        }
    } catch (const ApiError& e) {
        if (alive(self))
            showError(e);
    }
}

}  // namespace vostrel
