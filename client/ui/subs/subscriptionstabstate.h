// State of the subscriptions tab: the cards, the auto-renew switch-off with its confirmation, and the
// buying and renewing flow (plans, bonus, the plan chooser, checkout).
#pragma once

#include "homescreenstate.h"
#include "screenstate.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

template <typename T>
class QPromise;

namespace vostrel {



// The price of a plan after the bonus: at least one ruble stays to be paid by the user.
qint64 withBonus(qint64 priceMinor, qint64 balanceMinor);
// The note under a plan in the chooser, or none.
std::optional<QString> planNote(const QJsonObject& plan, const QJsonArray& plans, bool current);

class SubscriptionsTabState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(vostrel::HomeScreenState* home READ home WRITE setHome NOTIFY homeChanged)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(bool confirmShown READ confirmShown NOTIFY changed)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY changed)
    Q_PROPERTY(bool sheetShown READ sheetShown NOTIFY changed)
    Q_PROPERTY(QString sheetTitle READ sheetTitle NOTIFY changed)
    Q_PROPERTY(bool bonusShown READ bonusShown NOTIFY changed)
    Q_PROPERTY(QString bonusTitle READ bonusTitle NOTIFY changed)
    Q_PROPERTY(bool useBonus READ useBonus WRITE setUseBonus NOTIFY changed)
    Q_PROPERTY(QVariantList planRows READ planRows NOTIFY changed)

public:
    // Reloads the home screen's data; completes when the reload is over.
    using Refresh = std::function<QCoro::Task<>()>;

    // The QML path: the inputs come from `home` once it is set.
    explicit SubscriptionsTabState(QObject* parent = nullptr);
    SubscriptionsTabState(const Services& services, QJsonArray subs, Refresh refresh, QObject* parent = nullptr);
    ~SubscriptionsTabState() override;

    HomeScreenState* home() const { return home_; }
    void setHome(HomeScreenState* home);

    // Operations; each completes when it is over.
    QCoro::Task<> stopAutoRenew(QJsonObject sub);
    QCoro::Task<> pay(std::optional<QJsonObject> renew = std::nullopt);
    QCoro::Task<> refresh();

    // The view's actions.
    Q_INVOKABLE void buy();
    Q_INVOKABLE void renew(int index);
    Q_INVOKABLE void tapStopAutoRenew(int index);
    // The confirmation's answer; dismissing it answers nothing, which counts as no.
    Q_INVOKABLE void answer(bool yes);
    // A plan row tapped (its index in the plan list), or -1 when the sheet went without a choice.
    Q_INVOKABLE void choose(int index);
    Q_INVOKABLE void pullRefresh();

    const QJsonArray& subs() const { return subs_; }
    QString message() const { return message_; }
    bool busy() const { return busy_; }
    bool refreshing() const { return refreshing_ > 0; }
    QVariantList cards() const;

    bool confirmShown() const { return confirm_ != nullptr; }
    QString confirmText() const { return confirmText_; }

    bool sheetShown() const { return sheet_ != nullptr; }
    QString sheetTitle() const { return sheetTitle_; }
    bool bonusShown() const { return balance_ > 0; }
    QString bonusTitle() const;
    bool useBonus() const { return useBonus_; }
    void setUseBonus(bool on);
    QVariantList planRows() const;

Q_SIGNALS:
    void changed();
    void homeChanged();

private:
    static bool alive(const QPointer<SubscriptionsTabState>& self);
    void setBusy(bool busy);
    void showError(const class ApiError& e);

    Services services_;
    QJsonArray subs_;
    Refresh refresh_;
    QPointer<HomeScreenState> home_;

    QString message_;
    bool busy_ = false;
    int refreshing_ = 0;

    std::shared_ptr<QPromise<bool>> confirm_;
    QString confirmText_;

    // One run of the buying flow, shared with the plan chooser.
    std::shared_ptr<QPromise<int>> sheet_;
    QString sheetTitle_;
    QJsonArray plans_;
    qint64 balance_ = 0;
    QString balanceLabel_;
    bool useBonus_ = false;
    std::optional<QString> currentPlan_;
};

}  // namespace vostrel
