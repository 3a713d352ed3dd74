// The home screen's view on the offscreen platform: each look of the connection tab, the tab bar's
// badge and dot, taps on the button, the tabs and the notices, found by their test keys.
#include "home_test.h"

#include "theme.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

// Links the statically built QML module so that the `import Vostrel` line in the loaded QML
// resolves; without it loadData creates no root object and ready() turns false.
Q_IMPORT_QML_PLUGIN(VostrelPlugin)

// Full stacks for leak reports, so that the scene graph's allocations made inside the system's event
// loop meet the suppressions for system libraries (one-frame stacks match nothing).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

using namespace vostrel;
using namespace vostrel::test;
using namespace std::chrono_literals;

namespace {

// The home screen alone in a window, as the root shows it.
class HomeView {
public:
    // Initial properties must be set before loadData, because the wrapper declares screenState as
    // a required property and Qt creates no object when a required property is missing at
    // creation.
    explicit HomeView(HomeScreenState* state) {
        engine_.addImportPath(QStringLiteral("qrc:/"));
        engine_.setInitialProperties({{QStringLiteral("screenState"), QVariant::fromValue(state)}});
        engine_.loadData(R"(
            import QtQuick
            import QtQuick.Controls
            import Vostrel
            ApplicationWindow {
                id: window
                required property HomeScreenState screenState
                width: 480
                height: 820
                visible: true
                HomeScreen { anchors.fill: parent; screenState: window.screenState }
            })");
        // A failed load leaves rootObjects empty, so window_ stays null; every test should assert
        // ready() first, since find() dereferences window_ when no start item is given.
        window_ = engine_.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
        // Waits for the first exposure so that items have their geometry before any tap maps a
        // centre point into the scene.
        if (window_)
            QTest::qWaitForWindowExposed(window_);
    }
    // Deletes the root window and its items here, while engine_ is still alive.
    ~HomeView() {
        const auto roots = engine_.rootObjects();
        for (QObject* object : roots)
            delete object;
    }
    bool ready() const { return window_ != nullptr; }

    // The visible item with this key (items inside hidden parents count as hidden).
    QQuickItem* find(const QString& key, QQuickItem* from = nullptr) const {
        QQuickItem* item = from ? from : window_->contentItem();
        if (!item->isVisible())
            return nullptr;
        if (item->objectName() == key)
            return item;
        const auto children = item->childItems();
        for (QQuickItem* child : children)
            if (QQuickItem* found = find(key, child))
                return found;
        return nullptr;
    }
    bool shown(const QString& key) const { return find(key) != nullptr; }
    // Returns the literal "<hidden>" when no visible item matches, so a test can assert absence by
    // comparing text, e.g. the hint in the connected look.
    QString text(const QString& key) const {
        QQuickItem* item = find(key);
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    }
    // A hidden or disabled item is not clicked and gives false, so ASSERT_TRUE(tap(...)) also
    // checks enablement. The click goes to the window at the item's centre in scene coordinates,
    // so whatever lies on top at that point receives it.
    bool tap(const QString& key) {
        QQuickItem* item = find(key);
        if (!item || !item->isEnabled())
            return false;
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        return true;
    }
    // Bindings settle in the event loop.
    void settle() { QTest::qWait(30); }

private:
    QQmlApplicationEngine engine_;
    QQuickWindow* window_ = nullptr;
};

// One expected appearance of the connect area: whether the spinner shows (the icon is expected
// exactly when it does not), the button's "look" property, and the texts of vpn-state and hint
// ("<hidden>" for absent).
struct Look {
    bool spinner;
    QString button, state, hint;
};

// Settles first so the bindings reflect the latest state. The ASSERT on "connect" keeps the
// following find() from being dereferenced as null.
void expectLook(HomeView& view, const Look& look) {
    view.settle();
    ASSERT_TRUE(view.shown("connect"));
    EXPECT_EQ(view.find("connect")->property("look").toString(), look.button);
    EXPECT_EQ(view.shown("connect-spinner"), look.spinner);
    EXPECT_EQ(view.shown("connect-icon"), !look.spinner);
    EXPECT_EQ(view.text("vpn-state"), look.state);
    EXPECT_EQ(view.text("hint"), look.hint);
}

}  // namespace

TEST(HomeView, LoadingThenEmptyViews) {
    HomeHarness h;
    // The 400 ms delay on the subscriptions list keeps the screen in its loading state long enough
    // for the first settle to observe it.
    h.server.route("GET", "/api/cabinet/subscriptions/", StubReply{.status = 200, .body = "[]", .delay = 400ms});
    h.server.route("GET", "/api/cabinet/keys/", StubReply::json(200, "[]"));
    auto home = h.make();
    HomeView view(home.get());
    ASSERT_TRUE(view.ready());
    view.settle();
    EXPECT_TRUE(view.shown("home-loading"));
    EXPECT_FALSE(view.shown("connection-tab"));
    EXPECT_TRUE(view.shown("tab-bar"));

    // No subscription yet: the call to buy one and the friend's code.
    ASSERT_TRUE(waitUntil([&] { return !home->loading(); }));
    view.settle();
    EXPECT_FALSE(view.shown("home-loading"));
    EXPECT_EQ(view.text("empty-title"), "Подписки пока нет");
    EXPECT_EQ(view.text("empty-text"), "Оформите подписку — ключ для подключения появится здесь.");
    EXPECT_TRUE(view.shown("buy"));
    EXPECT_TRUE(view.shown("invite-code"));
    EXPECT_FALSE(view.shown("connect"));

    // The buy button opens the subscriptions tab; the tab bar brings the connection tab back.
    ASSERT_TRUE(view.tap("buy"));
    view.settle();
    // Checked right after the click with no settle, so the tab switch has taken effect by the time
    // the click returns.
    EXPECT_EQ(home->tabIndex(), 1);
    EXPECT_TRUE(view.shown("tab-body-1"));
    EXPECT_FALSE(view.shown("connection-tab"));
    ASSERT_TRUE(view.tap("tab-0"));
    view.settle();
    EXPECT_TRUE(view.shown("connection-tab"));

    // Offline: the other wording and no buttons.
    h.backendDown();
    // With the backend down the same empty state switches to its offline wording, and both buy and
    // invite-code vanish.
    run(home->load());
    view.settle();
    EXPECT_EQ(view.text("empty-title"), "Нет связи с сервером");
    EXPECT_EQ(view.text("empty-text"), "Проверьте интернет. Пробуем снова…");
    EXPECT_FALSE(view.shown("buy"));
    EXPECT_FALSE(view.shown("invite-code"));
    // The test ends only after the hello request has finished.
    EXPECT_TRUE(waitUntil([&] { return home->helloFinished(); }));
}

TEST(HomeView, GiftOnOfferHidesTheCodeButton) {
    HomeHarness h;
    h.lists(kSubs, "[]");
    // A gift in "available" state from hello is what hides the invite-code button while buy stays.
    h.server.route("POST", "/api/cabinet/app/hello/", StubReply::json(200, R"({"gift":{"state":"available"}})"));
    auto home = h.loaded();
    HomeView view(home.get());
    ASSERT_TRUE(waitUntil([&] { return home->gift().has_value(); }));
    view.settle();
    EXPECT_TRUE(view.shown("buy"));
    EXPECT_FALSE(view.shown("invite-code"));
}

TEST(HomeView, ConnectionLooks) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    // The only key bundle served is k2's, which is the bundle the connect attempt after
    // selectKey(1) is expected to fetch.
    h.server.route("GET", "/api/cabinet/keys/k2/bundle/", StubReply::json(200, kBundle));
    auto home = h.loaded();
    HomeView view(home.get());

    // Off.
    expectLook(view, {false, "off", "Не подключено", "Нажмите, чтобы подключиться"});
    EXPECT_FALSE(view.shown("status"));
    EXPECT_FALSE(view.shown("route"));
    EXPECT_FALSE(view.shown("traffic"));
    EXPECT_FALSE(view.shown("labels"));
    EXPECT_TRUE(view.shown("key-picker"));
    // The key picker is shown and usable only while off; it is disabled during an attempt and
    // while connected.
    EXPECT_TRUE(view.find("key-picker")->isEnabled());
    home->selectKey(1);

    // A tap starts an attempt: the spinner and the connecting texts while it runs, whatever the service says.
    h.vpn->openGate();
    ASSERT_TRUE(view.tap("connect"));
    ASSERT_TRUE(waitUntil([&] { return h.vpn->connects.size() == 1; }));
    expectLook(view, {true, "off", "Подключаемся…", "Это займёт несколько секунд"});
    EXPECT_FALSE(view.find("key-picker")->isEnabled());
    // Even with the service reporting on, the look stays "connecting" while the attempt is
    // unfinished, so the look follows the attempt rather than the service.
    h.vpn->push(VpnState::on);
    expectLook(view, {true, "off", "Подключаемся…", "Это займёт несколько секунд"});

    // On, first without traffic, then with it.
    h.vpn->answer = VpnStats{.rx = 0, .tx = 0, .since = QDateTime::currentDateTime().addSecs(-300), .via = "ip 10.99.0.1:51820"};
    h.vpn->closeGate();
    ASSERT_TRUE(waitUntil([&] { return !home->busy(); }));
    expectLook(view, {false, "on", "Подключено", "<hidden>"});
    EXPECT_EQ(view.find("vpn-state")->property("color").value<QColor>(), Vr::instance().accentStrong());
    EXPECT_EQ(view.text("route"), "5 мин · через прямой адрес сервера");
    EXPECT_FALSE(view.shown("traffic"));
    EXPECT_TRUE(view.shown("labels"));
    EXPECT_FALSE(view.find("key-picker")->isEnabled());
    // 3 << 20 is 3 145 728 bytes and shows as "3 МБ"; 2048 bytes shows as "2 КБ".
    h.vpn->answer.rx = 3 << 20;
    h.vpn->answer.tx = 2048;
    run(home->refreshStats());
    view.settle();
    EXPECT_TRUE(view.shown("traffic"));
    EXPECT_EQ(view.text("rx"), "↓ 3 МБ");
    EXPECT_EQ(view.text("tx"), "↑ 2 КБ");

    // The service drops; a failed attempt shows its text and the way to support, not the hint.
    h.vpn->push(VpnState::off);
    // The service goes off first so that the next tap starts a new attempt, which then fails.
    h.vpn->connectFails = true;
    ASSERT_TRUE(view.tap("connect"));
    // Waits for both the attempt to end and a status text to appear; the view shows that status in
    // the danger colour in place of the hint.
    ASSERT_TRUE(waitUntil([&] { return !home->busy() && !home->status().isEmpty(); }));
    view.settle();
    EXPECT_EQ(view.text("status"), "Не удалось подключиться. Проверьте интернет и попробуйте ещё раз.");
    EXPECT_EQ(view.find("status")->property("color").value<QColor>(), Vr::instance().danger());
    EXPECT_FALSE(view.shown("hint"));
    EXPECT_EQ(view.text("vpn-state"), "Не подключено");
    ASSERT_TRUE(view.tap("write-support"));
    // The support link switches to tab 3; it is checked right after the click with no settle.
    EXPECT_EQ(home->tabIndex(), 3);
}

TEST(HomeView, ServiceConnectingWithoutAnAttemptAndOneKey) {
    HomeHarness h;
    h.lists(kSubs, R"([{"key_id":"k1","subscription_id":1}])");
    // The service already reports connecting before the screen loads, so the spinner look appears
    // without any tap.
    h.vpn->current = VpnState::connecting;
    auto home = h.loaded();
    HomeView view(home.get());
    ASSERT_TRUE(waitUntil([&] { return home->state() == VpnState::connecting; }));
    expectLook(view, {true, "off", "Подключаемся…", "Это займёт несколько секунд"});
    // With a single key there is nothing to choose, so the key picker is hidden.
    EXPECT_FALSE(view.shown("key-picker"));
    EXPECT_FALSE(view.shown("offline-notice"));

    // Offline with keys: the notice whose action loads again.
    h.backendDown();
    run(home->load());
    view.settle();
    ASSERT_TRUE(view.shown("offline-notice"));
    // The lists are routed again before the retry so that its reload succeeds and the offline flag
    // clears.
    h.lists(kSubs, R"([{"key_id":"k1","subscription_id":1}])");
    ASSERT_TRUE(view.tap("retry"));
    ASSERT_TRUE(waitUntil([&] { return !home->offline(); }));
    view.settle();
    EXPECT_FALSE(view.shown("offline-notice"));
}

TEST(HomeView, TabBarBadgeAndDot) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    auto home = h.loaded();
    HomeView view(home.get());
    view.settle();
    EXPECT_FALSE(view.shown("badge"));
    // Each tab holds its own dot, so the search is scoped to the tab; the selected tab's dot is
    // opaque and the others are transparent.
    const QQuickItem* dot0 = view.find("tab-dot", view.find("tab-0"));
    const QQuickItem* dot3 = view.find("tab-dot", view.find("tab-3"));
    ASSERT_TRUE(dot0 && dot3);
    EXPECT_EQ(dot0->opacity(), 1.0);
    EXPECT_EQ(dot3->opacity(), 0.0);

    // Twelve unread messages in one thread make a badge appear on tab 3 with the count as text.
    h.server.route("GET", "/api/cabinet/inbox/", StubReply::json(200, R"({"threads":[{"unread":12}]})"));
    run(home->loadInbox());
    view.settle();
    ASSERT_TRUE(view.shown("badge"));
    EXPECT_TRUE(view.find("badge", view.find("tab-3")));
    EXPECT_EQ(view.text("badge-count"), "12");

    // Every tab reports its index, also the one already selected.
    for (int index : {3, 3, 4, 0}) {
        ASSERT_TRUE(view.tap(QStringLiteral("tab-%1").arg(index)));
        EXPECT_EQ(home->tabIndex(), index);
    }
    // Selecting a tab from code, not by tap, also moves the dot and shows that tab's body.
    home->setTabIndex(3);
    view.settle();
    EXPECT_EQ(view.find("tab-dot", view.find("tab-3"))->opacity(), 1.0);
    EXPECT_EQ(view.find("tab-dot", view.find("tab-0"))->opacity(), 0.0);
    EXPECT_TRUE(view.shown("tab-body-3"));

    // No unread threads and only read announcements remove the badge.
    h.server.route("GET", "/api/cabinet/inbox/", StubReply::json(200, R"({"threads":[{"unread":0}],"announcements":[{"read":true}]})"));
    run(home->loadInbox());
    view.settle();
    EXPECT_FALSE(view.shown("badge"));
}

TEST(HomeView, UpdateBannerLooks) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    auto home = h.loaded();
    HomeView view(home.get());
    view.settle();
    EXPECT_FALSE(view.shown("update-banner"));

    // Each case is a config reply and the banner it should yield: title, notes ("<hidden>" when
    // absent) and fill colour. The second config gives the "outdated" wording on the warning fill,
    // with no notes.
    struct Case {
        QByteArray config;
        QString title, notes;
        QColor fill;
    } cases[] = {
        {releaseConfig(43, 0, "Быстрее подключение"), "Доступна новая версия 0.2.0", "Быстрее подключение",
         Vr::instance().accentSoft()},
        {releaseConfig(43, 43), "Эта версия устарела — обновите приложение, чтобы подключение работало", "<hidden>",
         Vr::instance().warningSoft()},
    };
    for (const Case& c : cases) {
        h.server.route("GET", "/api/cabinet/app/config/", StubReply::json(200, c.config));
        run(home->checkUpdate());
        view.settle();
        ASSERT_TRUE(view.shown("update-banner"));
        EXPECT_EQ(view.text("update-title"), c.title);
        EXPECT_EQ(view.text("update-notes"), c.notes);
        EXPECT_EQ(view.find("update-banner")->property("color").value<QColor>(), c.fill);
        EXPECT_TRUE(view.shown("update"));
        EXPECT_FALSE(view.shown("update-progress"));
    }

    // The button gives way to a moving bar until a fraction is known, then to the fraction.
    h.updater->hold();
    h.updater->failure = QStringLiteral("сервер ответил 500");
    ASSERT_TRUE(view.tap("update"));
    ASSERT_TRUE(waitUntil([&] { return h.updater->downloads == 1; }));
    view.settle();
    EXPECT_FALSE(view.shown("update"));
    ASSERT_TRUE(view.shown("update-progress"));
    // Before any progress arrives, the bar is indeterminate; the first fraction switches it to a
    // determinate value.
    EXPECT_TRUE(view.find("update-progress")->property("indeterminate").toBool());
    h.updater->progress(0.5);
    view.settle();
    EXPECT_FALSE(view.find("update-progress")->property("indeterminate").toBool());
    EXPECT_EQ(view.find("update-progress")->property("value").toDouble(), 0.5);

    // A failure brings the button back under the failure text.
    h.updater->letGo();
    // Waits until the update is no longer running, so the view has returned from progress to the
    // button.
    ASSERT_TRUE(waitUntil([&] { return !home->updating(); }));
    view.settle();
    EXPECT_TRUE(view.shown("update"));
    EXPECT_FALSE(view.shown("update-progress"));
    EXPECT_EQ(view.text("update-error"), "Не удалось обновить. Попробуйте позже.");

    // A configuration without the release takes the banner away.
    h.server.route("GET", "/api/cabinet/app/config/", StubReply::json(200, releaseConfig(42)));
    run(home->checkUpdate());
    view.settle();
    EXPECT_FALSE(view.shown("update-banner"));
}
