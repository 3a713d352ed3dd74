// The notification-area icon and the window's close behaviour: close hides, the tray menu reopens or quits.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWindow;

namespace vostrel {

class AppTray : public QObject {
    Q_OBJECT

public:
    // Whether the desktop offers a notification area; the system's answer unless a test says otherwise.
    using Availability = std::function<bool()>;

    static AppTray& instance();
    explicit AppTray(Availability available = {});
    ~AppTray() override;

    // Set-up at start: close only hides the window, the icon shows "not connected". Never throws.
    QCoro::Task<> init(QWindow* window);
    // Icon, tool tip and menu for the connection state; nothing before init has completed.
    QCoro::Task<> update(bool connected);
    // The home screen's connect/disconnect action (empty: "Подключить" does nothing).
    void setToggleAction(std::function<void()> action) { toggle_ = std::move(action); }

    bool ready() const { return ready_; }
    QMenu* menu() const { return menu_.get(); }
    QString toolTip() const;
    QString iconPath() const { return iconPath_; }
    // What the tray does on a menu item: "toggle", "open" or "exit".
    void onTrayMenuItemClick(const QString& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show();
    void rebuildMenu(bool connected);

    Availability available_;
    QPointer<QWindow> window_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
    std::function<void()> toggle_;
    QString iconPath_;
    bool ready_ = false;
    bool preventClose_ = false;
};

}  // namespace vostrel
