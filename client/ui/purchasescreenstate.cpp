// State of the purchase without an account: the catalog, the payment page, polling until it is settled.
#include "purchasescreenstate.h"

#include "api.h"

#include <QJsonObject>
#include <QtDebug>

namespace vostrel {

// onSignedIn is kept for check(), which calls it when a paid purchase signs the app in, even after
// this screen has gone.
PurchaseScreenState::PurchaseScreenState(const Services& services, std::function<void()> onSignedIn)
    : ScreenState(services), onSignedIn_(std::move(onSignedIn)) {
    // Only the interval is set here (services.purchasePoll, 4000 ms unless the caller changes it);
    // the timer is started by buy() once a payment page has been handed out.
    timer_.setInterval(services.purchasePoll);
    // Every tick detaches a fresh check(); overlapping ticks are absorbed by check() itself
    // through checking_.
    connect(&timer_, &QTimer::timeout, this, [this] { detach(check(), "purchase"); });
    // The catalog is asked for at once, so plans and methods fill in while the page appears;
    // loaded() marks the end of this request.
    detach(load(), "purchase");
}

QCoro::Task<> PurchaseScreenState::load() {
    // The QPointer lets alive() tell, after the await, whether the object still exists and its
    // page is still shown.
    QPointer self(this);
    try {
        const QJsonObject catalog = co_await api().catalog();
        // A screen that left during the request touches nothing and emits neither changed() nor
        // loaded().
        if (!alive(self))
            co_return;
        plans_ = catalog.value(QStringLiteral("plans")).toArray();
        methods_ = catalog.value(QStringLiteral("methods")).toArray();
        // Default plan: "smart-1m" when the catalog has it, otherwise the first plan's code. For
        // example, plans [a, smart-1m] give smart-1m and [a, b] give a. An empty catalog leaves it
        // empty, which buy() refuses.
        chosenPlan_.clear();
        for (const QJsonValue& plan : std::as_const(plans_))
            if (plan.toObject().value(QStringLiteral("code")).toString() == u"smart-1m")
                chosenPlan_ = QStringLiteral("smart-1m");
        if (chosenPlan_.isEmpty() && !plans_.isEmpty())
            chosenPlan_ = plans_.first().toObject().value(QStringLiteral("code")).toString();
    } catch (const std::exception& e) {
        // On failure plans_ and methods_ keep what they held (empty on the first load), and the
        // code still falls through to emit both signals.
        if (!alive(self))
            co_return;
        qWarning("purchase: no catalog: %s", e.what());
        message_ = QStringLiteral("Нет связи с сервером");
    }
    // Reached after both success and a caught failure, so loaded() fires once per handled request
    // while the screen is shown.
    Q_EMIT changed();
    Q_EMIT loaded();
}

// code is read with toString(), so a non-string code becomes empty. title and priceLabel go
// through toVariant(), so a numeric JSON value still shows as text.
QVariantList PurchaseScreenState::plans() const {
    QVariantList list;
    for (const QJsonValue& value : plans_) {
        const QJsonObject plan = value.toObject();
        list.append(QVariantMap{
            {QStringLiteral("code"), plan.value(QStringLiteral("code")).toString()},
            {QStringLiteral("title"), plan.value(QStringLiteral("title")).toVariant().toString()},
            {QStringLiteral("priceLabel"), plan.value(QStringLiteral("price_label")).toVariant().toString()},
        });
    }
    return list;
}

// The code is not checked against the catalog; whatever is chosen is what buy() sends.
void PurchaseScreenState::choosePlan(const QString& code) {
    chosenPlan_ = code;
    Q_EMIT changed();
}

// For example, methods [{title: A}, {title: B, note: n}] give the prefix followed by "A, B (n)".
QString PurchaseScreenState::methodsLine() const {
    QStringList shown;
    for (const QJsonValue& value : methods_) {
        const QJsonObject method = value.toObject();
        const QString title = method.value(QStringLiteral("title")).toVariant().toString();
        const QString note = method.value(QStringLiteral("note")).toString();
        shown.append(note.isEmpty() ? title : QStringLiteral("%1 (%2)").arg(title, note));
    }
    return shown.isEmpty() ? QString() : QStringLiteral("Оплата: ") + shown.join(QStringLiteral(", "));
}

QCoro::Task<> PurchaseScreenState::buy() {
    // The address is trimmed and lower-cased before both the check and the request; the only test
    // is that it contains an '@'.
    const QString email = email_.trimmed().toLower();
    if (!email.contains(u'@') || chosenPlan_.isEmpty()) {
        message_ = QStringLiteral("Введите почту и выберите тариф");
        Q_EMIT changed();
        co_return;
    }
    QPointer self(this);
    // busy is raised and the old message cleared before the first await, so the view shows the
    // request as running.
    busy_ = true;
    message_.clear();
    Q_EMIT changed();
    // Errors other than ApiError are held and rethrown only after busy is cleared, so detach()
    // logs them without leaving the view stuck in busy.
    std::exception_ptr other;
    try {
        auto start = api().startPurchase(email, chosenPlan_);
        const QJsonObject answer = co_await std::move(start);
        const QJsonValue payUrl = answer.value(QStringLiteral("pay_url"));
        // The runtime_error is caught by catch(...) below and rethrown, so it reaches the log
        // without a message on screen.
        if (!payUrl.isString())
            throw std::runtime_error("purchase answer without pay_url");
        // A page that cannot be opened is only logged; polling still starts below.
        if (!services().openUrl || !services().openUrl(QUrl(payUrl.toString())))
            qWarning("purchase: the payment page could not be opened: %s", qPrintable(payUrl.toString()));
        // The timer is a member, so it is started only while the object is known to exist and be
        // shown.
        if (alive(self)) {
            message_ = QStringLiteral("Ожидаем оплату. После оплаты вернитесь в приложение.");
            timer_.start();
        }
    } catch (const ApiError& e) {
        // "try_later" gets its own wording; any other ApiError code is shown inside a generic
        // text.
        if (alive(self))
            message_ = e.code() == u"try_later" ? QStringLiteral("Слишком много попыток, подождите")
                                                 : QStringLiteral("Не получилось: %1").arg(e.code());
    } catch (...) {
        other = std::current_exception();
    }
    if (alive(self)) {
        busy_ = false;
        Q_EMIT changed();
    }
    if (other)
        std::rethrow_exception(other);
}

QCoro::Task<> PurchaseScreenState::check() {
    // A tick that finds the previous check still waiting skips: two answers must not race.
    if (checking_)
        co_return;
    QPointer self(this);
    // The callback is copied into the frame before the await so it can still be called if the
    // object is destroyed meanwhile.
    const auto signedIn = onSignedIn_;
    // Set before the await and cleared on every path that finds the object alive, so the next tick
    // can run.
    checking_ = true;
    QJsonObject answer;
    try {
        answer = co_await api().purchaseStatus();
    } catch (const std::exception& e) {
        // The timer keeps running after a failure, so the next tick is the retry.
        if (alive(self))
            checking_ = false;
        qInfo("purchase: status check failed, trying again at the next tick: %s", e.what());
        co_return;
    }
    const QString status = answer.value(QStringLiteral("status")).toString();
    // Computed before the alive() check so a screen that has gone can still report the sign-in.
    const bool signedInByPurchase = status == u"paid" && answer.value(QStringLiteral("login")).toString() == u"auto";
    if (!alive(self)) {
        // The screen went meanwhile; the app is signed in all the same, so the root must learn of it.
        if (signedInByPurchase)
            signedIn();
        co_return;
    }
    checking_ = false;
    // "paid" always stops polling. With login "auto" the screen closes with true and the root is
    // told. Otherwise the e-mail already has an account and the user is asked to sign in.
    if (status == u"paid") {
        timer_.stop();
        if (signedInByPurchase) {
            finish(true);
            signedIn();
            co_return;
        }
        message_ = QStringLiteral("Оплата получена. Эта почта уже у нас есть — войдите кодом или паролем.");
    } else if (status == u"closed" || status == u"unknown") {
        timer_.stop();
        message_ = QStringLiteral("Ссылка на оплату больше не действует. Начните заново.");
    } else {
        co_return;
    }
    Q_EMIT changed();
}

// Stops further ticks when the page leaves; a check already waiting finishes and finds alive()
// false.
void PurchaseScreenState::dispose() { timer_.stop(); }

}  // namespace vostrel
