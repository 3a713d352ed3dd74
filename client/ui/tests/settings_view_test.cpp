// The settings tab's view on the offscreen platform, made the way the home screen makes it: the rows'
// texts, the switch, the update line, the theme segments and sign-out, found by their test keys.
#include "home_test.h"

#include "theme.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(VostrelPlugin)

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

using namespace vostrel;
using namespace vostrel::test;
using namespace std::chrono_literals;

namespace {

// The tab body alone in a window, handed the home screen's state.
class SettingsView {
public:
    explicit SettingsView(HomeScreenState* home) {
        engine_.addImportPath(QStringLiteral("qrc:/"));
        engine_.setInitialProperties({{QStringLiteral("home"), QVariant::fromValue(home)}});
        engine_.loadData(R"(
            import QtQuick
            import QtQuick.Controls
            import Vostrel
            ApplicationWindow {
                id: window
                required property HomeScreenState home
                width: 480
                height: 900
                visible: true
                SettingsTab { anchors.fill: parent; home: window.home }
            })");
        window_ = engine_.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
        if (window_)
            QTest::qWaitForWindowExposed(window_);
    }
    ~SettingsView() {
        const auto roots = engine_.rootObjects();
        for (QObject* object : roots)
            delete object;
    }
    bool ready() const { return window_ != nullptr; }
    QQuickItem* find(const QString& key) const { return Window::findIn(window_->contentItem(), key); }
    QString text(const QString& key) const {
        QQuickItem* item = find(key);
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    }
    bool tap(const QString& key) {
        QQuickItem* item = find(key);
        if (!item || !item->isEnabled())
            return false;
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        return true;
    }

private:
    QQmlApplicationEngine engine_;
    QQuickWindow* window_ = nullptr;
};

}  // namespace

TEST(SettingsView, RowsSwitchUpdateThemeAndSignOut) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    h.vpn->autoconnectOn = true;
    h.server.route("GET", "/api/cabinet/me/", StubReply::json(200, R"({"emails":["a@b.ru"],"balance_label":"150 ₽"})"));
    auto home = h.loaded();
    home->setTabIndex(4);
    SettingsView view(home.get());
    ASSERT_TRUE(view.ready());

    ASSERT_TRUE(waitUntil([&] { return view.text("account-title") == "a@b.ru"; }));
    EXPECT_EQ(view.text("account-subtitle"), "Бонусы: 150 ₽");
    EXPECT_EQ(view.text("password-title"), "Задать или сменить пароль");
    EXPECT_EQ(view.text("version-title"), "Вострель 0.1.42");
    ASSERT_TRUE(waitUntil([&] { return view.find("autoconnect") && view.find("autoconnect")->isEnabled(); }));
    EXPECT_TRUE(view.find("autoconnect")->property("checked").toBool());

    // Switching off reaches the service; the switch follows once it has taken it.
    ASSERT_TRUE(view.tap("autoconnect"));
    ASSERT_TRUE(waitUntil([&] { return h.vpn->autoconnectWrites == QList<bool>{false}; }));
    EXPECT_TRUE(waitUntil([&] { return !view.find("autoconnect")->property("checked").toBool(); }));
    // A service that refuses leaves the switch where it was.
    h.vpn->unreachable = true;
    ASSERT_TRUE(view.tap("autoconnect"));
    ASSERT_TRUE(waitUntil([&] { return h.vpn->autoconnectWrites.size() == 2; }));
    EXPECT_TRUE(waitUntil([&] { return !view.find("autoconnect")->property("checked").toBool(); }));

    // The update check adds its answer as a second line and the row grows.
    const qreal rowHeight = view.find("version")->height();
    h.server.route("GET", "/api/cabinet/app/config/", StubReply::json(200, releaseConfig(42)));
    ASSERT_TRUE(view.tap("check-update"));
    ASSERT_TRUE(waitUntil([&] { return view.text("version-subtitle").endsWith("\nУ вас последняя версия"); }));
    EXPECT_TRUE(waitUntil([&] { return view.find("version")->height() > rowHeight; }));
    EXPECT_EQ(home->tabIndex(), 4);

    // The theme segments apply and store the mode.
    ASSERT_TRUE(view.tap("theme-dark"));
    ASSERT_TRUE(waitUntil([&] { return themeMode().value() == ThemeMode::Dark; }));
    EXPECT_TRUE(waitUntil([&] { return h.api->store().value(QStringLiteral("theme")) == u"dark"; }));
    ASSERT_TRUE(view.tap("theme-system"));
    ASSERT_TRUE(waitUntil([&] { return themeMode().value() == ThemeMode::System; }));

    // Sign-out forgets the token and hands back to the root.
    ASSERT_TRUE(view.tap("sign-out"));
    ASSERT_TRUE(waitUntil([&] { return h.signedOut == 1; }));
    EXPECT_FALSE(h.api->signedIn());
}
