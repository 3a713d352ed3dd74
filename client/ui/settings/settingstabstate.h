// State of the settings tab: the account, the autoconnect switch, the theme, the update line, sign-out.
#pragma once

#include "screenstate.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

class HomeScreenState;
class VpnLink;

// The QQmlParserStatus interface tells the tab when QML has finished setting its properties, so
// the loads wait for both that and a home screen.
class SettingsTabState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(vostrel::HomeScreenState* home READ home WRITE setHome NOTIFY homeChanged)
    Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY changed)
    Q_PROPERTY(QString accountSubtitle READ accountSubtitle NOTIFY changed)
    Q_PROPERTY(bool autoconnect READ autoconnect NOTIFY changed)
    Q_PROPERTY(bool autoconnectKnown READ autoconnectKnown NOTIFY changed)
    Q_PROPERTY(QString versionTitle READ versionTitle CONSTANT)
    Q_PROPERTY(QString versionSubtitle READ versionSubtitle NOTIFY changed)
    Q_PROPERTY(QString updateNote READ updateNote NOTIFY changed)
    Q_PROPERTY(int themeMode READ themeModeValue NOTIFY themeModeChanged)

public:
    using CheckUpdate = std::function<QCoro::Task<QString>()>;

    // Made by the view: everything comes from the home screen once `home` is set.
    explicit SettingsTabState(QObject* parent = nullptr);
    // Made directly (tests): starts at once.
    SettingsTabState(const Services& services, std::shared_ptr<VpnLink> vpn, std::function<void()> onSignedOut,
                     CheckUpdate onCheckUpdate, QObject* parent = nullptr);
    // Defaulted out of line.
    ~SettingsTabState() override;

    HomeScreenState* home() const { return home_; }
    void setHome(HomeScreenState* home);

    const std::optional<QJsonObject>& me() const { return me_; }
    // nullopt until the VPN link has answered.
    const std::optional<bool>& autoconnectSetting() const { return autoconnect_; }
    // Reads false while the setting is still unknown; autoconnectKnown tells the two apart.
    bool autoconnect() const { return autoconnect_.value_or(false); }
    bool autoconnectKnown() const { return autoconnect_.has_value(); }
    const QString& updateNote() const { return updateNote_; }
    QString accountTitle() const;
    QString accountSubtitle() const;
    QString versionTitle() const;
    QString versionSubtitle() const;
    // The global theme mode as an int, the form the view and tapTheme() use.
    int themeModeValue() const;

    // Each completes when its step is over.
    QCoro::Task<> setAutoconnect(bool on);
    // Stores whatever note the callback returns, an empty one included.
    QCoro::Task<> checkUpdate();
    QCoro::Task<> signOut();
    QCoro::Task<> chooseTheme(int mode);
    // Proves the account's address with a code first, then sets the password.
    void changePassword();

    // Each tap detaches its step, so a failure that is not handled inside reaches the log under
    // the given name.
    Q_INVOKABLE void switchAutoconnect(bool on) { detach(setAutoconnect(on), "autoconnect"); }
    Q_INVOKABLE void tapCheckUpdate() { detach(checkUpdate(), "update check"); }
    Q_INVOKABLE void tapSignOut() { detach(signOut(), "sign-out"); }
    Q_INVOKABLE void tapTheme(int mode) { detach(chooseTheme(mode), "theme"); }
    Q_INVOKABLE void tapPassword() { changePassword(); }

    // Nothing is needed before the properties are set; componentComplete() marks the tab complete.
    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void changed();
    void homeChanged();
    void themeModeChanged();

private:
    // Starts the autoconnect and account requests, once.
    void start();

    // Set once by setHome(); a QPointer, so it reads null after the home screen is destroyed.
    QPointer<HomeScreenState> home_;
    // Copied from the home screen or from the direct constructor.
    Services services_;
    std::shared_ptr<VpnLink> vpn_;
    std::function<void()> onSignedOut_;
    CheckUpdate onCheckUpdate_;
    bool started_ = false;
    // True after componentComplete(), or from the start for a directly made tab.
    bool complete_ = false;

    // nullopt until the account request succeeds.
    std::optional<QJsonObject> me_;
    std::optional<bool> autoconnect_;
    QString updateNote_;
};

}  // namespace vostrel
