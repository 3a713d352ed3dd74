// Tests of the home screen's state: loading with offline copies and retries, sign-out, selection,
// hello, derived views, every branch of the connect toggle, the connection counter, state changes.
#include "home_test.h"

#include "api.h"
#include "tray.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>

using namespace vostrel;
using namespace vostrel::test;
using namespace std::chrono_literals;

namespace {

QString keyIdOf(const HomeScreenState& home) { return home.keyId().value_or(QStringLiteral("<none>")); }

}  // namespace

TEST(HomeLoad, CachedCopiesWhileOfflineAndRetryUntilBack) {
    HomeHarness h;
    // No network and nothing cached: the offline view without keys, and a load every retry period.
    h.backendDown();
    {
        auto home = h.loaded();
        EXPECT_TRUE(home->offline());
        EXPECT_FALSE(home->hasKeys());
        EXPECT_FALSE(home->keyId());
        EXPECT_TRUE(home->retrying());
    }
    // A good load fills the cache...
    h.lists(kSubs, kKeys);
    {
        auto home = h.loaded();
        EXPECT_FALSE(home->offline());
        EXPECT_EQ(home->keys().size(), 2);
        EXPECT_EQ(keyIdOf(*home), "k1");
        EXPECT_FALSE(home->retrying());
    }
    // ...which the next screen shows while the backend is down, retrying every period.
    h.backendDown(500);
    auto home = h.loaded();
    EXPECT_TRUE(home->offline());
    EXPECT_EQ(home->keys().size(), 2);
    EXPECT_EQ(home->subs().size(), 2);
    EXPECT_EQ(keyIdOf(*home), "k1");
    EXPECT_TRUE(home->retrying());
    const int before = h.server.count("/api/cabinet/subscriptions/");
    EXPECT_TRUE(waitUntil([&] { return h.server.count("/api/cabinet/subscriptions/") >= before + 3; }));

    // Back online: the next try loads, the selection that vanished moves to the first key, the retries stop.
    h.lists(kSubs, R"({"items":[{"key_id":"k2","subscription_id":2}]})");
    ASSERT_TRUE(waitUntil([&] { return !home->offline(); }));
    EXPECT_FALSE(home->retrying());
    EXPECT_EQ(keyIdOf(*home), "k2");
    const int after = h.server.count("/api/cabinet/subscriptions/");
    QTest::qWait(200);  // three retry periods: none may come
    EXPECT_EQ(h.server.count("/api/cabinet/subscriptions/"), after);

    // A later failure keeps the lists in memory and starts the timer again.
    h.backendDown();
    run(home->load());
    EXPECT_TRUE(home->offline());
    EXPECT_EQ(home->keys().size(), 1);
    EXPECT_TRUE(home->retrying());
}

TEST(HomeLoad, RejectedTokenSignsOutOnceWithoutRetry) {
    HomeHarness h;
    h.server.route("GET", "/api/cabinet/subscriptions/", StubReply::json(401, R"({"error":"unauthorized"})"));
    auto home = h.loaded();
    EXPECT_EQ(h.signedOut, 1);
    EXPECT_FALSE(home->retrying());
    EXPECT_FALSE(home->offline());
    EXPECT_FALSE(h.api->signedIn());
    EXPECT_EQ(h.server.count("/api/cabinet/keys/"), 0);
}

TEST(HomeLoad, SelectionStaysWhileTheKeyExists) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    auto home = h.loaded();
    home->selectKey(1);
    EXPECT_EQ(keyIdOf(*home), "k2");
    EXPECT_EQ(home->sub()->value("id").toInt(), 2);
    run(home->load());
    EXPECT_EQ(keyIdOf(*home), "k2");
    EXPECT_EQ(home->keyNames(), QStringList({"Основная", "Подписка 1234"}));

    // A key whose subscription is unknown has no subscription; an empty list leaves no selection.
    h.lists(kSubs, R"([{"key_id":"k9","subscription_id":77,"key_number":"909"}])");
    run(home->load());
    EXPECT_EQ(keyIdOf(*home), "k9");
    EXPECT_FALSE(home->sub());
    EXPECT_EQ(home->keyNames(), QStringList({"Подписка 909"}));
    h.lists(kSubs, "[]");
    run(home->load());
    EXPECT_FALSE(home->keyId());
    EXPECT_FALSE(home->key());
}

TEST(HomeHello, OnceEvenAfterFailureAndClaimedGiftWins) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    h.server.route("POST", "/api/cabinet/app/hello/", StubReply::json(500, R"({"error":"boom"})"));
    {
        auto home = h.loaded();
        ASSERT_TRUE(waitUntil([&] { return h.server.count("/api/cabinet/app/hello/") == 1; }));
        run(home->load());
        run(home->load());
        QTest::qWait(100);
        EXPECT_EQ(h.server.count("/api/cabinet/app/hello/"), 1);
    }
    // A gift in the answer is taken, and a pending invite's claim replaces it.
    run(h.api->setPendingInvite(QStringLiteral("FRIEND1")));
    h.server.route("POST", "/api/cabinet/app/hello/",
                   StubReply::json(200, R"({"device_secret":"s","gift":{"state":"available","days":3}})"));
    h.server.route("POST", "/api/cabinet/app/invite/claim/", StubReply::json(200, R"({"gift":{"state":"claimed","days":7}})"));
    auto home = h.loaded();
    ASSERT_TRUE(waitUntil([&] { return home->gift() && home->gift()->value("state") == "claimed"; }));
    const QJsonObject body = h.lastBody("/api/cabinet/app/hello/");
    EXPECT_EQ(body.value("key_id").toString(), "k1");
    EXPECT_EQ(h.api->deviceSecret(), "s");
    EXPECT_FALSE(home->inviteCodeOffered());
}

TEST(HomeViews, UnreadCount) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    const struct {
        const char* inbox;
        int unread;
    } cases[] = {
        {R"({"threads":[{"unread":2.7},{}],"announcements":[{"read":true},{"read":false},{}]})", 4},
        {R"({"threads":[{"unread":12}]})", 12},
        {R"({"threads":null,"announcements":[{"read":"true"}]})", 1},
        {R"({})", 0},
    };
    auto home = h.loaded();
    EXPECT_EQ(home->unread(), 0);
    for (const auto& c : cases) {
        h.server.route("GET", "/api/cabinet/inbox/", StubReply::json(200, c.inbox));
        run(home->loadInbox());
        EXPECT_EQ(home->unread(), c.unread) << c.inbox;
    }
    // A failing inbox keeps the last one.
    h.server.route("GET", "/api/cabinet/inbox/", StubReply::json(500, "{}"));
    run(home->loadInbox());
    EXPECT_EQ(home->unread(), 0);
}

TEST(HomeViews, NonDefaultLabels) {
    HomeHarness h;
    const QByteArray keys = R"([
      {"key_id":"a"},
      {"key_id":"b","scope_enabled":true,"routing_mode_available":true,"routing_mode":"all_foreign"},
      {"key_id":"c","routing_mode_available":true,"routing_mode":"all_foreign","exit_country":"de",
       "exit_countries":[{"code":"nl","title":"Нидерланды"},{"code":"de","title":"Германия"}],"protocol":"awg"},
      {"key_id":"d","routing_mode_available":true,"routing_mode":"all_rf","exit_country":"de"},
      {"key_id":"e","routing_mode":"all_foreign","exit_country":"xx","exit_countries":[],"youtube_available":true},
      {"key_id":"f","routing_mode_available":true,"routing_mode":"weird","youtube_available":true,"youtube_via_node":true},
      {"key_id":"g","routing_mode_available":"true","routing_mode":"all_rf","protocol":"wg"}
    ])";
    h.lists("[]", keys);
    const QList<QStringList> expected = {
        {},
        {"Только выбранные сервисы"},
        {"Режим: Зарубеж", "Выход: Германия", "AmneziaWG"},
        {"Режим: Россия"},
        {"Выход: xx", "YouTube напрямую"},
        {"Режим: weird"},
        {},
    };
    auto home = h.loaded();
    for (int i = 0; i < expected.size(); ++i) {
        home->selectKey(i);
        EXPECT_EQ(home->nonDefaults(), expected[i]) << "key " << i;
    }
    h.lists("[]", "[]");
    run(home->load());
    EXPECT_TRUE(home->nonDefaults().isEmpty());
}

TEST(HomeToggle, NoKeyDoesNothingAndOnDisconnectsOnly) {
    HomeHarness h;
    h.lists(kSubs, "[]");
    auto empty = h.loaded();
    run(empty->toggle());
    EXPECT_EQ(h.server.count("/api/cabinet/keys/k1/bundle/"), 0);
    EXPECT_TRUE(h.vpn->connects.isEmpty());
    EXPECT_EQ(h.vpn->disconnects, 0);
    EXPECT_FALSE(empty->busy());
    empty.reset();

    // A failure text stays while a connecting or on service is asked to disconnect.
    h.lists(kSubs, kKeys);
    h.vpn->connectFails = true;
    auto home = h.loaded();
    h.server.route("GET", "/api/cabinet/keys/k1/bundle/", StubReply::json(200, kBundle));
    run(home->toggle());
    ASSERT_FALSE(home->status().isEmpty());
    for (VpnState state : {VpnState::connecting, VpnState::on}) {
        h.vpn->push(state);
        const int bundles = h.server.count("/api/cabinet/keys/k1/bundle/");
        const int disconnects = h.vpn->disconnects;
        run(home->toggle());
        EXPECT_EQ(h.vpn->disconnects, disconnects + 1);
        EXPECT_EQ(h.server.count("/api/cabinet/keys/k1/bundle/"), bundles);
        EXPECT_FALSE(home->busy());
    }
    EXPECT_TRUE(home->status().isEmpty());  // only because the stream reported "on"
}

TEST(HomeToggle, BundleSourcesAndFailureTexts) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    auto home = h.loaded();
    ASSERT_TRUE(waitUntil([&] { return !h.api->deviceSecret().isEmpty(); }));
    const QString bundlePath = "/api/cabinet/keys/k1/bundle/";

    // Backend unreachable, nothing cached: no request to the service.
    h.server.route("GET", bundlePath.toUtf8(), StubReply::json(503, R"({"error":"down"})"));
    run(home->toggle());
    EXPECT_EQ(home->status(), "Нет связи с сервером, а сохранённых настроек на устройстве пока нет. Проверьте интернет.");
    EXPECT_FALSE(home->busy());
    EXPECT_TRUE(h.vpn->connects.isEmpty());

    // A gift key in use elsewhere: the backend's words, else ours.
    for (const auto& [body, text] : std::initializer_list<std::pair<QByteArray, QString>>{
             {R"({"error":"gift_other_device","message":"Ключ занят"})", "Ключ занят"},
             {R"({"error":"gift_other_device"})", "Подарок активирован на другом устройстве."}}) {
        h.server.route("GET", bundlePath.toUtf8(), StubReply::json(403, body));
        run(home->toggle());
        EXPECT_EQ(home->status(), text);
        EXPECT_FALSE(home->busy());
        EXPECT_TRUE(h.vpn->connects.isEmpty());
    }

    // A fetched bundle goes to the service with the session report and 12 s per endpoint...
    h.server.route("GET", bundlePath.toUtf8(), StubReply::json(200, kBundle));
    run(home->toggle());
    ASSERT_EQ(h.vpn->connects.size(), 1);
    EXPECT_EQ(h.vpn->connects[0].bundle, object(kBundle.constData()));
    EXPECT_EQ(h.vpn->connects[0].perTry, 12s);
    EXPECT_EQ(h.vpn->connects[0].report.value("key_id"), "k1");
    EXPECT_EQ(h.vpn->connects[0].report.value("secret"), "s3cret");
    EXPECT_EQ(h.vpn->connects[0].report.value("url"), h.server.origin() + "/api/cabinet/app/session/");
    EXPECT_TRUE(home->status().isEmpty());
    EXPECT_FALSE(home->busy());

    // ...and its cached copy serves when the backend is down; the configured time per endpoint is used.
    run(h.api->store().set("config", R"({"endpoint_try_seconds":20})"));
    h.server.route("GET", bundlePath.toUtf8(), StubReply{.hangUp = true});
    run(home->toggle());
    ASSERT_EQ(h.vpn->connects.size(), 2);
    EXPECT_EQ(h.vpn->connects[1].bundle, object(kBundle.constData()));
    EXPECT_EQ(h.vpn->connects[1].perTry, 20s);

    // A value that is no whole number of seconds gives the usual time.
    run(h.api->store().set("config", R"({"endpoint_try_seconds":"20"})"));
    run(home->toggle());
    EXPECT_EQ(h.vpn->connects.last().perTry, 12s);

    // The service fails: our text, no count.
    const QString countBefore = h.api->store().value("ok_connects");
    h.vpn->connectFails = true;
    run(home->toggle());
    EXPECT_EQ(home->status(), "Не удалось подключиться. Проверьте интернет и попробуйте ещё раз.");
    EXPECT_FALSE(home->busy());
    EXPECT_EQ(h.api->store().value("ok_connects"), countBefore);
}

TEST(HomeToggle, BusyDuringTheAttemptAndCountersNotAsked) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    h.server.route("GET", "/api/cabinet/keys/k1/bundle/", StubReply::json(200, kBundle));
    h.vpn->answer = VpnStats{.rx = 2048, .tx = 1024, .since = QDateTime::currentDateTime(), .via = "ip 10.99.0.1:51820"};
    auto home = h.loaded();
    h.vpn->openGate();
    detach(home->toggle(), "test");
    ASSERT_TRUE(waitUntil([&] { return h.vpn->connects.size() == 1; }));
    EXPECT_TRUE(home->busy());
    EXPECT_TRUE(home->connecting());
    EXPECT_FALSE(home->on());
    // The service reports on while the attempt still runs: still the connecting look, no counters asked.
    h.vpn->push(VpnState::on);
    EXPECT_TRUE(home->connecting());
    EXPECT_FALSE(home->on());
    EXPECT_EQ(h.vpn->statsCalls, 0);
    EXPECT_EQ(home->statusTitle(), "Подключаемся…");
    h.vpn->closeGate();
    ASSERT_TRUE(waitUntil([&] { return !home->busy() && home->stats().rx == 2048; }));
    EXPECT_TRUE(home->on());
    EXPECT_GE(h.vpn->statsCalls, 1);
}

TEST(HomeToggle, WaitsForHelloAtMostTheLimit) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    h.server.route("GET", "/api/cabinet/keys/k1/bundle/", StubReply::json(200, kBundle));
    // The hello exchange never answers in time and no device secret exists yet.
    h.server.route("POST", "/api/cabinet/app/hello/", StubReply{.status = 200, .body = "{}", .delay = 1500ms});
    auto home = h.make();
    ASSERT_TRUE(waitUntil([&] { return h.server.count("/api/cabinet/app/hello/") == 1; }));
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    run(home->toggle());
    ASSERT_EQ(h.vpn->connects.size(), 1);
    EXPECT_GE(h.vpn->connects[0].atMs - started, 280);
    EXPECT_LT(h.vpn->connects[0].atMs - started, 1400);
    EXPECT_EQ(h.vpn->connects[0].report.value("secret"), "");
    EXPECT_TRUE(waitUntil([&] { return home->helloFinished(); }));
}

TEST(HomeToggle, NoWaitOnceTheSecretIsThere) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    h.server.route("GET", "/api/cabinet/keys/k1/bundle/", StubReply::json(200, kBundle));
    h.options.helloWait = 30s;
    run(h.api->store().set("device_secret", "kept"));
    h.server.route("POST", "/api/cabinet/app/hello/", StubReply{.status = 200, .body = "{}", .delay = 1500ms});
    auto home = h.make();
    ASSERT_TRUE(waitUntil([&] { return h.server.count("/api/cabinet/app/hello/") == 1; }));
    run(home->toggle());
    ASSERT_EQ(h.vpn->connects.size(), 1);
    EXPECT_FALSE(home->helloFinished());
    EXPECT_EQ(h.vpn->connects[0].report.value("secret"), "kept");
    EXPECT_TRUE(waitUntil([&] { return home->helloFinished(); }));
}

TEST(HomeInviteCard, ShownFromTheThirdGoodConnectionForPaidUsers) {
    const struct {
        const char* subs;
        bool closed;
        bool shownAtThird;
    } cases[] = {
        {R"([{"id":1,"status":"active"}])", false, true},
        {R"([{"id":1,"status":"active"}])", true, false},
        {R"([{"id":1,"status":"active","app_only":true}])", false, false},
        {R"([{"id":1,"status":"expired"},{"id":2,"status":"active","app_only":"yes"}])", false, true},
    };
    for (const auto& c : cases) {
        HomeHarness h;
        h.lists(c.subs, R"([{"key_id":"k1","subscription_id":1}])");
        h.server.route("GET", "/api/cabinet/keys/k1/bundle/", StubReply::json(200, kBundle));
        if (c.closed)
            run(h.api->store().set("invite_card_closed", "true"));
        auto home = h.loaded();
        // A failed attempt counts nothing.
        h.vpn->connectFails = true;
        run(home->toggle());
        h.vpn->connectFails = false;
        for (int n = 1; n <= 3; ++n) {
            run(home->toggle());
            EXPECT_EQ(h.api->store().value("ok_connects"), QString::number(n));
            // The decision follows the stored count's write.
            const bool shown = n == 3 && c.shownAtThird;
            if (shown)
                EXPECT_TRUE(waitUntil([&] { return home->showInviteCard(); })) << c.subs;
            run(h.api->store().flush());
            QCoreApplication::processEvents();
            EXPECT_EQ(home->showInviteCard(), shown) << c.subs << " after " << n;
        }
        // A new screen shows no card until a connection succeeds in it.
        auto next = h.loaded();
        EXPECT_FALSE(next->showInviteCard());
    }
}

TEST(HomeService, StateStreamTrayAndCounters) {
    HomeHarness h;
    AppTray tray([] { return true; });
    QWindow window;
    run(tray.init(&window));
    h.options.tray = &tray;
    h.lists(kSubs, kKeys);
    h.server.route("GET", "/api/cabinet/keys/k1/bundle/", StubReply::json(200, kBundle));
    h.vpn->current = VpnState::connecting;
    auto home = h.loaded();
    EXPECT_EQ(h.vpn->listeners, 1);
    // The first state is read once, without the rest of the change handling.
    ASSERT_TRUE(waitUntil([&] { return home->state() == VpnState::connecting; }));
    EXPECT_EQ(h.vpn->statsCalls, 0);

    h.vpn->answer = VpnStats{.rx = 5 << 20, .tx = 1536, .since = QDateTime::currentDateTime().addSecs(-3900), .via = "backup 10.0.0.1:443"};
    h.vpn->push(VpnState::on);
    ASSERT_TRUE(waitUntil([&] { return home->stats().rx == 5 << 20; }));
    EXPECT_EQ(tray.toolTip(), "Вострель — подключено");
    EXPECT_EQ(home->routeLine(), "1 ч 05 мин · через запасной адрес");
    EXPECT_EQ(home->rxText(), "↓ 5 МБ");
    EXPECT_EQ(home->txText(), "↑ 2 КБ");

    // The tray's toggle entry runs the same operation: here a disconnect.
    tray.onTrayMenuItemClick("toggle");
    ASSERT_TRUE(waitUntil([&] { return h.vpn->disconnects == 1; }));

    h.vpn->push(VpnState::off);
    EXPECT_EQ(tray.toolTip(), "Вострель — не подключено");
    EXPECT_FALSE(home->stats().since);
    EXPECT_EQ(home->stats().rx, 0);

    // Once the screen has gone, the stream is cancelled and the tray entry reaches nothing.
    home.reset();
    EXPECT_FALSE(h.vpn->listener);
    tray.onTrayMenuItemClick("toggle");
    QTest::qWait(50);
    EXPECT_TRUE(h.vpn->connects.isEmpty());
}

TEST(HomeService, RealServiceLinkPollsAndStops) {
    // The service link against a stub control service: changes only, and nothing after it is dropped.
    QTemporaryDir programData;
    qputenv("ProgramData", programData.path().toUtf8());
    QDir(programData.path()).mkpath("Vostrel");
    QFile token(programData.filePath("Vostrel/token"));
    ASSERT_TRUE(token.open(QIODevice::WriteOnly));
    token.write("abc\n");
    token.close();
    StubServer service;
    service.route("GET", "/state", StubReply::json(200, R"({"state":"off"})"));
    auto link = VpnLink::service(Vpn::Options{.origin = service.origin(), .pollInterval = 30ms});
    QList<VpnState> seen;
    auto listener = link->listen([&](VpnState s) { seen.append(s); });
    ASSERT_TRUE(waitUntil([&] { return service.count("/state") >= 3; }));
    service.route("GET", "/state", StubReply::json(200, R"({"state":"on"})"));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, QList<VpnState>({VpnState::off, VpnState::on}));
    listener.reset();
    QTest::qWait(50);
    const int polls = service.count("/state");
    QTest::qWait(150);
    EXPECT_EQ(service.count("/state"), polls);
    EXPECT_EQ(seen.size(), 2);
    qunsetenv("ProgramData");
}

TEST(HomeUpdate, CheckTable) {
    struct Case {
        const char* name;
        std::optional<QByteArray> config;  // none: the backend fails, the stored document counts
        bool offered, required;
        QString answer;
    } cases[] = {
        {"newer", releaseConfig(43), true, false, "Есть новая версия 0.2.0"},
        {"backend down, stored newer", std::nullopt, true, false, "Есть новая версия 0.2.0"},
        {"required", releaseConfig(43, 43), true, true, "Есть новая версия 0.2.0"},
        {"same build", releaseConfig(42), false, false, "У вас последняя версия"},
        {"no releases", QByteArray("{}"), false, false, "У вас последняя версия"},
    };
    HomeHarness h;
    h.lists(kSubs, kKeys);
    auto home = h.loaded();
    for (const Case& c : cases) {
        if (c.config)
            h.server.route("GET", "/api/cabinet/app/config/", StubReply::json(200, *c.config));
        else
            h.server.route("GET", "/api/cabinet/app/config/", StubReply::json(503, R"({"error":"down"})"));
        home->setTabIndex(4);
        EXPECT_EQ(run(home->checkUpdateNow()), c.answer) << c.name;
        EXPECT_EQ(home->release().has_value(), c.offered) << c.name;
        EXPECT_EQ(home->updateRequired(), c.required) << c.name;
        // Only a newer release opens the connection tab, where its banner is.
        EXPECT_EQ(home->tabIndex(), c.offered ? 0 : 4) << c.name;
    }
}

TEST(HomeUpdate, ChecksAfterEveryLoadAndByTimer) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    h.server.route("GET", "/api/cabinet/app/config/", StubReply::json(200, releaseConfig(43)));
    auto home = h.loaded();
    ASSERT_TRUE(waitUntil([&] { return home->release().has_value(); }));
    EXPECT_EQ(home->updateTitle(), "Доступна новая версия 0.2.0");

    // The next load's check finds the release gone.
    h.server.route("GET", "/api/cabinet/app/config/", StubReply::json(200, releaseConfig(42)));
    run(home->load());
    EXPECT_TRUE(waitUntil([&] { return !home->release().has_value(); }));

    // The timer checks on its own.
    h.options.updateEvery = 40ms;
    auto timed = h.loaded();
    h.server.route("GET", "/api/cabinet/app/config/", StubReply::json(200, releaseConfig(44, 44)));
    ASSERT_TRUE(waitUntil([&] { return timed->release().has_value(); }));
    EXPECT_EQ(timed->updateTitle(), "Эта версия устарела — обновите приложение, чтобы подключение работало");
}

TEST(HomeUpdate, InstallProgressFailureAndStart) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    auto home = h.loaded();
    FakeUpdater& updater = *h.updater;

    // Nothing to install yet.
    run(home->installUpdate());
    EXPECT_EQ(updater.downloads, 0);
    h.server.route("GET", "/api/cabinet/app/config/", StubReply::json(200, releaseConfig(43)));
    run(home->checkUpdate());
    ASSERT_TRUE(home->release());

    // While downloading: the bar at 0, the fractions as they come, and no second download.
    updater.hold();
    updater.failure = QStringLiteral("сервер ответил 404");
    home->tapUpdate();
    ASSERT_TRUE(waitUntil([&] { return updater.downloads == 1; }));
    EXPECT_TRUE(home->updating());
    EXPECT_EQ(home->updateProgress(), 0.0);
    updater.progress(0.25);
    EXPECT_EQ(home->updateProgress(), 0.25);
    run(home->installUpdate());
    EXPECT_EQ(updater.downloads, 1);

    // A failed download: the failure text and the button back.
    updater.letGo();
    ASSERT_TRUE(waitUntil([&] { return !home->updating(); }));
    EXPECT_EQ(home->updateError(), "Не удалось обновить. Попробуйте позже.");
    EXPECT_TRUE(updater.installed.isEmpty());

    // A new attempt clears the text; an installer that cannot start fails the same way.
    updater.failure.clear();
    updater.installFails = true;
    updater.hold();
    home->tapUpdate();
    ASSERT_TRUE(waitUntil([&] { return updater.downloads == 2; }));
    EXPECT_EQ(home->updateError(), "");
    updater.letGo();
    ASSERT_TRUE(waitUntil([&] { return !home->updating(); }));
    EXPECT_EQ(home->updateError(), "Не удалось обновить. Попробуйте позже.");

    // A good download goes to the installer; the app is then on its way out and the bar stays.
    updater.installFails = false;
    run(home->installUpdate());
    EXPECT_EQ(updater.installed, QStringList{"/tmp/vostrel-43.exe"});
    EXPECT_TRUE(home->updating());
    EXPECT_EQ(home->updateError(), "");
    run(home->installUpdate());
    EXPECT_EQ(updater.downloads, 3);
}
