// State of the home screen: keys and subscriptions with offline copies, the service's state and
// counters, the inbox, the hello exchange, the connect toggle, and what the connection tab shows.
#pragma once

#include "screenstate.h"
#include "update.h"
#include "vpnlink.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

class Api;
class AppTray;

// The pending or finished hello exchange; the connect toggle waits on it for a short while.
class PendingHello : public QObject {
    Q_OBJECT

public:
    bool done() const { return done_; }
    void finish() {
        done_ = true;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();

private:
    bool done_ = false;
};

struct HomeOptions {
    std::shared_ptr<VpnLink> vpn;  // null: the control service
    AppTray* tray = nullptr;       // null: the app's tray icon
    std::chrono::milliseconds inboxEvery{120000};
    std::chrono::milliseconds statsEvery{2000};
    std::chrono::milliseconds retryEvery{15000};
    std::chrono::milliseconds helloWait{5000};
    std::chrono::milliseconds updateEvery{3600000};
    // The installer's download and start (null: Updater's); tests stand in so no installer ever runs.
    std::function<QCoro::Task<QString>(Release, std::function<void(double)>)> download;
    std::function<void(const QString&)> install;
};

class HomeScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool offline READ offline NOTIFY changed)
    Q_PROPERTY(int tabIndex READ tabIndex WRITE setTabIndex NOTIFY changed)
    Q_PROPERTY(int unread READ unread NOTIFY changed)
    Q_PROPERTY(bool hasKeys READ hasKeys NOTIFY changed)
    Q_PROPERTY(bool on READ on NOTIFY changed)
    Q_PROPERTY(bool connecting READ connecting NOTIFY changed)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY changed)
    Q_PROPERTY(QString failure READ failureText NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(QString routeLine READ routeLine NOTIFY changed)
    Q_PROPERTY(bool trafficShown READ trafficShown NOTIFY changed)
    Q_PROPERTY(QString rxText READ rxText NOTIFY changed)
    Q_PROPERTY(QString txText READ txText NOTIFY changed)
    Q_PROPERTY(QStringList labels READ labels NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(bool inviteCodeOffered READ inviteCodeOffered NOTIFY changed)
    Q_PROPERTY(bool pickerShown READ pickerShown NOTIFY changed)
    Q_PROPERTY(bool pickerEnabled READ pickerEnabled NOTIFY changed)
    Q_PROPERTY(QStringList keyNames READ keyNames NOTIFY changed)
    Q_PROPERTY(int keyIndex READ keyIndex NOTIFY changed)
    Q_PROPERTY(bool showInviteCard READ showInviteCard NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(bool updateShown READ updateShown NOTIFY changed)
    Q_PROPERTY(bool updateRequired READ updateRequired NOTIFY changed)
    Q_PROPERTY(QString updateTitle READ updateTitle NOTIFY changed)
    Q_PROPERTY(QString updateNotes READ updateNotes NOTIFY changed)
    Q_PROPERTY(bool updating READ updating NOTIFY changed)
    Q_PROPERTY(double updateProgress READ updateProgress NOTIFY changed)
    Q_PROPERTY(QString updateError READ updateError NOTIFY changed)

public:
    HomeScreenState(const Services& services, std::function<void()> onSignedOut, HomeOptions options = {});
    ~HomeScreenState() override;

    // Operations; each completes when it is over.
    QCoro::Task<> load();
    QCoro::Task<> loadInbox();
    QCoro::Task<> refreshStats();
    QCoro::Task<> toggle();
    QCoro::Task<> enterInviteCode(QString code);
    // Looks for a newer release: the configuration refreshed (or the stored one), then the choice.
    QCoro::Task<> checkUpdate();
    // The settings tab's check: a line for the user; a newer release also opens the connection tab.
    QCoro::Task<QString> checkUpdateNow();
    // Downloads and starts the installer; on success the app ends.
    QCoro::Task<> installUpdate();

    // The view's actions.
    Q_INVOKABLE void tapConnect() { detach(toggle(), "connect"); }
    Q_INVOKABLE void reload() { detach(load(), "load"); }
    // The pull-down refresh: a load with the refresh indicator shown until it ends.
    Q_INVOKABLE void pullRefresh();
    Q_INVOKABLE void selectKey(int index);
    Q_INVOKABLE void applyInviteCode(const QString& code) { detach(enterInviteCode(code), "invite"); }
    Q_INVOKABLE void tapUpdate() { detach(installUpdate(), "update"); }

    // Back to the root's choice between sign-in and home (the token is gone).
    void signedOut() { onSignedOut_(); }
    // The control service, shared with the tabs that talk to it.
    std::shared_ptr<VpnLink> vpn() const { return options_.vpn; }

    // Fields.
    const QJsonArray& subs() const { return subs_; }
    const QJsonArray& keys() const { return keys_; }
    const std::optional<QString>& keyId() const { return keyId_; }
    VpnState state() const { return state_; }
    const VpnStats& stats() const { return stats_; }
    const QString& status() const { return status_; }
    bool loading() const { return loading_; }
    bool offline() const { return offline_; }
    bool busy() const { return busy_; }
    int tabIndex() const { return tabIndex_; }
    void setTabIndex(int index);
    const std::optional<QJsonObject>& gift() const { return gift_; }
    bool showInviteCard() const { return showInviteCard_; }
    const std::optional<QJsonObject>& inbox() const { return inbox_; }
    bool refreshing() const { return refreshing_ > 0; }
    bool retrying() const { return retryTimer_ != nullptr; }
    bool helloStarted() const { return hello_ != nullptr; }
    bool helloFinished() const { return hello_ && hello_->done(); }
    const std::optional<Release>& release() const { return release_; }
    const std::optional<double>& progress() const { return progress_; }

    // Views of the fields.
    std::optional<QJsonObject> key() const;
    std::optional<QJsonObject> sub() const;
    int unread() const;
    QStringList nonDefaults() const;

    // What the connection tab shows.
    bool hasKeys() const { return !keys_.isEmpty(); }
    bool on() const { return state_ == VpnState::on && !busy_; }
    bool connecting() const { return state_ == VpnState::connecting || busy_; }
    QString statusTitle() const;
    // The last attempt's failure, shown only while the service is not on.
    QString failureText() const;
    QString hint() const;
    QString routeLine() const;
    bool trafficShown() const;
    QString rxText() const;
    QString txText() const;
    QStringList labels() const;
    QString emptyTitle() const;
    QString emptyText() const;
    bool inviteCodeOffered() const;
    bool pickerShown() const { return keys_.size() > 1; }
    bool pickerEnabled() const { return !on() && !connecting(); }
    QStringList keyNames() const;
    int keyIndex() const;

    // The update banner.
    bool updateShown() const { return release_.has_value(); }
    bool updateRequired() const { return release_ && release_->required; }
    QString updateTitle() const;
    QString updateNotes() const { return release_ ? release_->notes : QString(); }
    bool updating() const { return progress_.has_value(); }
    double updateProgress() const { return progress_.value_or(0); }
    const QString& updateError() const { return updateError_; }

Q_SIGNALS:
    void changed();

protected:
    void dispose() override;

private:
    void start();
    void onStateChange(VpnState state);
    void startRetry();
    QCoro::Task<> runHello(std::shared_ptr<PendingHello> pending);
    static QCoro::Task<> countGoodConnection(QPointer<HomeScreenState> self, Api& api);
    std::chrono::milliseconds perEndpoint() const;

    std::function<void()> onSignedOut_;
    HomeOptions options_;
    AppTray* tray_;

    QJsonArray subs_;
    QJsonArray keys_;
    std::optional<QString> keyId_;
    VpnState state_ = VpnState::off;
    VpnStats stats_;
    QString status_;
    bool loading_ = true;
    bool offline_ = false;
    bool busy_ = false;
    int tabIndex_ = 0;
    std::optional<QJsonObject> gift_;
    bool showInviteCard_ = false;
    int refreshing_ = 0;
    std::optional<QJsonObject> inbox_;
    QTimer inboxTimer_;
    QTimer statsTimer_;
    std::unique_ptr<QTimer> retryTimer_;
    std::shared_ptr<PendingHello> hello_;
    std::unique_ptr<QObject> changes_;
    std::optional<Release> release_;
    std::optional<double> progress_;
    QString updateError_;
    QTimer updateTimer_;
};

}  // namespace vostrel
