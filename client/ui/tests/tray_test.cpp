// The tray: set-up, icon, tool tip and menu per state, close hides, "Открыть" and "Выход".
#include "tray.h"
#include "uitest.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QWindow>

using namespace vostrel;
using namespace vostrel::test;

namespace {
// Flattens the menu to "objectName=text" entries, with "-" for a separator, so a whole menu
// compares as one string list.
QStringList menuItems(const AppTray& tray) {
    QStringList items;
    for (QAction* action : tray.menu()->actions())
        items.append(action->isSeparator() ? QStringLiteral("-") : action->objectName() + u'=' + action->text());
    return items;
}
}  // namespace

// Before init an update leaves the tray with no menu, no icon path and ready() false.
TEST(AppTray, UpdateBeforeInitDoesNothing) {
    AppTray tray([] { return true; });
    run(tray.update(true));
    EXPECT_FALSE(tray.ready());
    EXPECT_EQ(tray.menu(), nullptr);
    EXPECT_TRUE(tray.iconPath().isEmpty());
}

TEST(AppTray, IconToolTipAndMenuFollowTheState) {
    QWindow window;
    AppTray tray([] { return true; });
    // The predicate returns true here, so init sets the tray up for this window.
    run(tray.init(&window));
    ASSERT_TRUE(tray.ready());
    // The icon path ends in the state's .ico name and points to a file that exists on disk.
    EXPECT_TRUE(tray.iconPath().endsWith(QStringLiteral("assets/tray/off.ico")));
    EXPECT_TRUE(QFileInfo::exists(tray.iconPath())) << tray.iconPath().toStdString();
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Вострель — не подключено"));
    EXPECT_EQ(menuItems(tray), (QStringList{QStringLiteral("toggle=Подключить"), QStringLiteral("open=Открыть"),
                                            QStringLiteral("-"), QStringLiteral("exit=Выход")}));

    // update(true) switches the icon, tool tip and first menu item to the connected state.
    run(tray.update(true));
    EXPECT_TRUE(tray.iconPath().endsWith(QStringLiteral("assets/tray/on.ico")));
    EXPECT_TRUE(QFileInfo::exists(tray.iconPath()));
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Вострель — подключено"));
    EXPECT_EQ(menuItems(tray).first(), QStringLiteral("toggle=Отключить"));

    // "toggle" does nothing until the home screen sets its action, then runs it.
    tray.menu()->actions().first()->trigger();
    int toggled = 0;
    // Once set, each trigger calls the action; the earlier trigger did not count.
    tray.setToggleAction([&] { ++toggled; });
    tray.menu()->actions().first()->trigger();
    EXPECT_EQ(toggled, 1);
}

TEST(AppTray, CloseHidesAndOpenShowsTheSameWindow) {
    QWindow window;
    window.setObjectName(QStringLiteral("main"));
    window.show();
    AppTray tray([] { return true; });
    run(tray.init(&window));
    window.close();
    EXPECT_FALSE(window.isVisible());
    // A non-null handle after close shows the tray hid the window rather than let it be destroyed.
    EXPECT_TRUE(window.handle() != nullptr) << "the window was destroyed, not hidden";
    tray.onTrayMenuItemClick(QStringLiteral("open"));
    EXPECT_TRUE(window.isVisible());
}

// "exit" bypasses the tray's hold on close, so the native handle is gone afterwards.
TEST(AppTray, ExitClosesEvenThoughCloseIsPrevented) {
    QWindow window;
    window.show();
    AppTray tray([] { return true; });
    run(tray.init(&window));
    window.close();
    ASSERT_NE(window.handle(), nullptr);
    tray.onTrayMenuItemClick(QStringLiteral("exit"));
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.handle(), nullptr) << "the window should be closed for good, which ends the app";
}

TEST(AppTray, WithoutANotificationAreaClosingStillEndsTheWindow) {
    QWindow window;
    window.show();
    // With the predicate false, init leaves the tray not ready and does not take over the window's
    // close.
    AppTray tray([] { return false; });
    run(tray.init(&window));
    EXPECT_FALSE(tray.ready());
    window.close();
    EXPECT_EQ(window.handle(), nullptr) << "close must not be swallowed when no tray can reopen the window";
}
