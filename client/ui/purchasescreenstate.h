// State of the purchase without an account: the catalog, the payment page, polling until it is settled.
#pragma once

#include "screenstate.h"

#include <QJsonArray>
#include <QString>
#include <QTimer>
#include <QVariantList>

namespace vostrel {

class PurchaseScreenState : public vostrel::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the sign-in screen")
    Q_PROPERTY(QString email MEMBER email_ NOTIFY textsChanged)
    Q_PROPERTY(QVariantList plans READ plans NOTIFY changed)
    Q_PROPERTY(QString chosenPlan READ chosenPlan WRITE choosePlan NOTIFY changed)
    Q_PROPERTY(QString methodsLine READ methodsLine NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool polling READ polling NOTIFY changed)

public:
    PurchaseScreenState(const Services& services, std::function<void()> onSignedIn);

    // Each plan as {code, title, priceLabel}, in list order.
    QVariantList plans() const;
    const QString& chosenPlan() const { return chosenPlan_; }
    void choosePlan(const QString& code);
    // "Оплата: …" or "" when there are no methods.
    QString methodsLine() const;
    const QString& message() const { return message_; }
    bool busy() const { return busy_; }
    bool polling() const { return timer_.isActive(); }
    // A status check is waiting for its answer.
    bool checking() const { return checking_; }
    void setEmail(const QString& text) { email_ = text; }

    // The catalog request of the start; completes when it has been handled.
    QCoro::Task<> load();
    // "Перейти к оплате".
    QCoro::Task<> buy();
    // One status check of the polling.
    QCoro::Task<> check();
    Q_INVOKABLE void pressBuy() { detach(buy(), "purchase"); }

Q_SIGNALS:
    void changed();
    void textsChanged();
    // The catalog request of the start has been handled.
    void loaded();

protected:
    void dispose() override;

private:
    std::function<void()> onSignedIn_;
    QString email_;
    QJsonArray plans_;
    QJsonArray methods_;
    QString chosenPlan_;
    QString message_;
    bool busy_ = false;
    bool checking_ = false;
    QTimer timer_;
};

}  // namespace vostrel
