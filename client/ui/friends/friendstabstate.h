// State of the friends tab: the referral summary, its loading, and sharing or copying the invite link.
#pragma once

#include "homescreenstate.h"
#include "screenstate.h"

#include <QJsonObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <functional>
#include <optional>

namespace vostrel {

class FriendsTabState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(vostrel::HomeScreenState* home READ home WRITE setHome NOTIFY homeChanged)
    Q_PROPERTY(bool spinner READ spinner NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool linkShown READ linkShown NOTIFY changed)
    Q_PROPERTY(QString link READ link NOTIFY changed)
    Q_PROPERTY(QString referralsCount READ referralsCount NOTIFY changed)
    Q_PROPERTY(QString accrualsCount READ accrualsCount NOTIFY changed)
    Q_PROPERTY(QString availableLabel READ availableLabel NOTIFY changed)
    Q_PROPERTY(QVariantList accruals READ accruals NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    // Where a text goes: the system clipboard, the platform's way of sharing.
    using TextSink = std::function<void(const QString&)>;

    // Made by the view; the inputs come with `home` and the load starts when the view is complete.
    explicit FriendsTabState(QObject* parent = nullptr);
    // Starts the first load at once. Empty sinks: the system clipboard, and a new e-mail for sharing.
    FriendsTabState(const Services& services, TextSink copy = {}, TextSink share = {});

    HomeScreenState* home() const { return home_; }
    void setHome(HomeScreenState* home);

    const std::optional<QJsonObject>& summary() const { return summary_; }
    const QString& error() const { return error_; }
    bool spinner() const { return !summary_ && error_.isEmpty(); }
    // The invite link: "" without a summary or without a link in it.
    QString link() const;
    // The text handed to the share facility.
    QString message() const;
    bool linkShown() const { return summary_ && !link().isEmpty(); }
    QString referralsCount() const;
    QString accrualsCount() const;
    QString availableLabel() const;
    // The first 20 accruals in the backend's order: {title, amount}.
    QVariantList accruals() const;
    bool refreshing() const { return refreshing_ > 0; }
    // A load is waiting for its answer.
    bool loading() const { return loading_ > 0; }

    // One load of the referral summary; completes when its answer has been handled.
    QCoro::Task<> load();
    Q_INVOKABLE void pullRefresh();
    Q_INVOKABLE void share();
    Q_INVOKABLE void copyLink();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void homeChanged();
    void changed();
    void refreshingChanged();

private:
    void useServices(const Services& services);

    QPointer<HomeScreenState> home_;
    Services services_;
    TextSink copy_;
    TextSink share_;
    std::optional<QJsonObject> summary_;
    QString error_;
    int refreshing_ = 0;
    int loading_ = 0;
    bool started_ = false;
};

}  // namespace vostrel
