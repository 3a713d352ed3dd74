// The notification-area icon and the window's close behaviour: close hides, the tray menu reopens or quits.
#include "tray.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWindow>
#include <QtDebug>
#include <stdexcept>

namespace vostrel {

namespace {
// Resolves a relative asset path against the executable's directory rather than the working
// directory, so the icons are found however the app was started.
QString assetPath(const QString& relative) { return QDir(QCoreApplication::applicationDirPath()).filePath(relative); }
}  // namespace

AppTray& AppTray::instance() {
    static AppTray* tray = new AppTray;  // made on first use, lives until the process ends
    return *tray;
}

AppTray::AppTray(Availability available) : available_(std::move(available)) {
    // An empty Availability falls back to the system's answer; a caller can pass a function
    // returning false to take the path where init gives up.
    if (!available_)
        available_ = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

AppTray::~AppTray() = default;

QCoro::Task<> AppTray::init(QWindow* window) {
    // A repeated init returns at once, so the event filter, icon and menu are set up at most once.
    if (ready_)
        co_return;
    try {
        if (!window)
            throw std::runtime_error("no window");
        // window_ is stored before the availability check, so it stays set even when init stops at
        // that check.
        window_ = window;
        // Hiding on close is only safe when the tray can bring the window back.
        if (!available_())
            throw std::runtime_error("no notification area on this desktop; closing the window ends the app");
        // This flag and the event filter work together: a close on the watched window is turned
        // into a hide only while the flag holds.
        preventClose_ = true;
        window->installEventFilter(this);
        icon_ = std::make_unique<QSystemTrayIcon>();
        menu_ = std::make_unique<QMenu>();
        icon_->setContextMenu(menu_.get());
        connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                show();
        });
        // ready_ must be set before the update call, because update returns at once while it is
        // false; update(false) gives the icon its not-connected image, tool tip and menu before it
        // becomes visible.
        ready_ = true;
        co_await update(false);
        icon_->show();
    } catch (const std::exception& e) {
        // Failures are only logged; if one comes before preventClose_ is set, the window keeps its
        // normal close behaviour.
        qWarning("tray: %s", e.what());
    }
}

QCoro::Task<> AppTray::update(bool connected) {
    if (!ready_)
        co_return;
    try {
        // For example, connected true gives "<application dir>/assets/tray/on.ico".
        iconPath_ = assetPath(connected ? QStringLiteral("assets/tray/on.ico") : QStringLiteral("assets/tray/off.ico"));
        if (!QFileInfo::exists(iconPath_))
            qWarning("tray: icon %s is missing", qPrintable(iconPath_));
        // A missing file only produces a warning; the icon is still built from the path.
        icon_->setIcon(QIcon(iconPath_));
        icon_->setToolTip(connected ? QStringLiteral("Вострель — подключено") : QStringLiteral("Вострель — не подключено"));
        rebuildMenu(connected);
    } catch (const std::exception& e) {
        qWarning("tray: %s", e.what());
    }
    co_return;
}

QString AppTray::toolTip() const { return icon_ ? icon_->toolTip() : QString(); }

void AppTray::rebuildMenu(bool connected) {
    // Every rebuild discards the old actions and makes new ones with fresh connections, so labels
    // always follow the latest state.
    menu_->clear();
    const auto item = [this](const QString& key, const QString& label) {
        QAction* action = menu_->addAction(label);
        action->setObjectName(key);
        // The key is captured by value, and every action routes through onTrayMenuItemClick with
        // that key.
        connect(action, &QAction::triggered, this, [this, key] { onTrayMenuItemClick(key); });
    };
    item(QStringLiteral("toggle"), connected ? QStringLiteral("Отключить") : QStringLiteral("Подключить"));
    item(QStringLiteral("open"), QStringLiteral("Открыть"));
    menu_->addSeparator();
    item(QStringLiteral("exit"), QStringLiteral("Выход"));
}

void AppTray::onTrayMenuItemClick(const QString& key) {
    if (key == u"toggle") {
        if (toggle_)
            toggle_();
    } else if (key == u"open") {
        show();
    } else if (key == u"exit") {
        // The flag is cleared first so the close below passes through the event filter instead of
        // becoming a hide.
        preventClose_ = false;
        if (window_)
            window_->close();
        // quit runs even when window_ is null, which a QPointer becomes once its window is
        // destroyed.
        QCoreApplication::quit();
    }
}

void AppTray::show() {
    if (!window_)
        return;
    window_->show();
    // raise and requestActivate bring a hidden or covered window to the front and give it focus.
    window_->raise();
    window_->requestActivate();
}

bool AppTray::eventFilter(QObject* watched, QEvent* event) {
    // Returning true after ignoring the event stops the window from handling the close itself.
    if (watched == window_ && event->type() == QEvent::Close && preventClose_) {
        event->ignore();
        window_->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vostrel
