// State of the settings tab: the account, the autoconnect switch, the theme, the update line, sign-out.
#include "settingstabstate.h"

#include "api.h"
#include "buildinfo.h"
#include "format.h"
#include "homescreenstate.h"
#include "setpasswordscreenstate.h"
#include "theme.h"
#include "update.h"
#include "vpnlink.h"

#include <QJsonArray>
#include <QtDebug>
#include <algorithm>

namespace vostrel {

namespace {

// Empty when the account is not loaded yet. Each entry of "emails" is turned into text by
// jsonText().
QStringList emailsOf(const std::optional<QJsonObject>& me) {
    QStringList emails;
    if (!me)
        return emails;
    for (const QJsonValue& email : me->value(QStringLiteral("emails")).toArray())
        emails << jsonText(email);
    return emails;
}

// The home screen's check, or nothing once that screen has gone.
QCoro::Task<QString> askHome(QPointer<HomeScreenState> home) {
    // With the home screen gone, the answer is an empty note, which checkUpdate() stores and so
    // clears the update line.
    if (!home)
        co_return QString();
    co_return co_await home->checkUpdateNow();
}

}  // namespace

SettingsTabState::SettingsTabState(QObject* parent) : QObject(parent) {
    // Theme changes are global; they are forwarded as themeModeChanged().
    connect(&themeMode(), &ThemeModeNotifier::changed, this, &SettingsTabState::themeModeChanged);
}

// Directly made tabs have no home and no QML parsing phase, so they count as complete and start at
// once.
SettingsTabState::SettingsTabState(const Services& services, std::shared_ptr<VpnLink> vpn,
                                   std::function<void()> onSignedOut, CheckUpdate onCheckUpdate, QObject* parent)
    : SettingsTabState(parent) {
    services_ = services;
    vpn_ = std::move(vpn);
    onSignedOut_ = std::move(onSignedOut);
    onCheckUpdate_ = std::move(onCheckUpdate);
    complete_ = true;
    start();
}

SettingsTabState::~SettingsTabState() = default;

void SettingsTabState::setHome(HomeScreenState* home) {
    // Only the first non-null home is taken; later calls are ignored.
    if (home_ || !home)
        return;
    home_ = home;
    services_ = home->services();
    vpn_ = home->vpn();
    // The callbacks hold a QPointer, so they do nothing, or answer empty, once the home screen has
    // gone.
    const QPointer<HomeScreenState> h(home);
    onSignedOut_ = [h] {
        if (h)
            h->signedOut();
    };
    onCheckUpdate_ = [h] { return askHome(h); };
    Q_EMIT homeChanged();
    // Whichever of setHome() and componentComplete() comes second starts the loads, so the
    // properties set from QML can come in any order.
    if (complete_)
        start();
}

void SettingsTabState::componentComplete() {
    complete_ = true;
    if (home_)
        start();
}

void SettingsTabState::start() {
    // started_ makes both requests run only once per tab.
    if (started_)
        return;
    started_ = true;
    QPointer self(this);
    // self and vpn are coroutine parameters, not captures. Parameters are copied into the
    // coroutine frame, while captures would live in the temporary lambda that is destroyed after
    // the first suspension.
    detach([](QPointer<SettingsTabState> self, std::shared_ptr<VpnLink> vpn) -> QCoro::Task<> {
        // A failure here is not caught; detach() logs it and autoconnect_ stays unset, so
        // autoconnectKnown stays false.
        const bool on = co_await vpn->autoconnect();
        if (self) {
            self->autoconnect_ = on;
            Q_EMIT self->changed();
        }
    }(self, vpn_), "autoconnect");
    detach([](QPointer<SettingsTabState> self, Api* api) -> QCoro::Task<> {
        try {
            // An ApiError is only logged; me_ stays empty and the title keeps showing "…".
            const QJsonObject me = co_await api->me();
            if (self) {
                self->me_ = me;
                Q_EMIT self->changed();
            }
        } catch (const ApiError& e) {
            qInfo("settings: account not loaded: %s", e.what());
        }
    }(self, services_.api), "account");
}

QString SettingsTabState::accountTitle() const {
    const QStringList emails = emailsOf(me_);
    return emails.isEmpty() ? QStringLiteral("…") : emails.first();
}

QString SettingsTabState::accountSubtitle() const {
    // The bonus balance is shown only when the account answer carries balance_label.
    if (me_ && me_->contains(QStringLiteral("balance_label")))
        return QStringLiteral("Бонусы: ") + jsonText(me_->value(QStringLiteral("balance_label")));
    return QStringLiteral("Вы вошли");
}

QString SettingsTabState::versionTitle() const { return QStringLiteral("Вострель ") + kVersionText; }

QString SettingsTabState::versionSubtitle() const {
    // For example, build 123 gives "Сборка 123 · " followed by the platform label, with any update
    // note on a second line.
    QString line = QStringLiteral("Сборка ") + QString::number(kBuildNumber) + QStringLiteral(" · ") + platformLabel();
    if (!updateNote_.isEmpty())
        line += u'\n' + updateNote_;
    return line;
}

int SettingsTabState::themeModeValue() const { return static_cast<int>(themeMode().value()); }

QCoro::Task<> SettingsTabState::setAutoconnect(bool on) {
    // An optional that is still empty means the setting is unknown, and the switch is ignored
    // until the first answer arrives.
    if (!autoconnect_)
        co_return;
    QPointer self(this);
    // A shared copy keeps the link alive across the await even if the tab is destroyed.
    std::shared_ptr<VpnLink> vpn = vpn_;
    try {
        // On failure the old value and the view stay as they were.
        co_await vpn->setAutoconnect(on);
    } catch (const std::exception& e) {
        qInfo("settings: autoconnect not switched: %s", e.what());
        co_return;
    }
    if (self) {
        self->autoconnect_ = on;
        Q_EMIT self->changed();
    }
}

QCoro::Task<> SettingsTabState::checkUpdate() {
    QPointer self(this);
    // Copied before the await, so the callback survives the tab.
    CheckUpdate ask = onCheckUpdate_;
    const QString note = co_await ask();
    if (self) {
        self->updateNote_ = note;
        Q_EMIT self->changed();
    }
}

// The callback is copied first. It runs only after the server sign-out completes; a failure skips
// it and is logged by detach().
QCoro::Task<> SettingsTabState::signOut() {
    std::function<void()> signedOut = onSignedOut_;
    Api* api = services_.api;
    co_await api->signOut();
    signedOut();
}

QCoro::Task<> SettingsTabState::chooseTheme(int mode) {
    Api* api = services_.api;
    // The mode is clamped to the three theme values 0..2: 5 becomes 2 and -1 becomes 0.
    auto storing = setThemeMode(api->store(), static_cast<ThemeMode>(std::clamp(mode, 0, 2)));
    co_await std::move(storing);
}

void SettingsTabState::changePassword() {
    // Needs a loaded account with at least one address and a navigator; the pushed screen starts
    // unverified, so the address is proven by a code before the password is set.
    const QStringList emails = emailsOf(me_);
    if (emails.isEmpty() || !services_.navigator)
        return;
    services_.navigator->push(QStringLiteral("SetPasswordScreen"),
                              new SetPasswordScreenState(services_, emails.first(), false));
}

}  // namespace vostrel
