// Review tool: renders the account screens and the connection tab in their main states, light and
// dark, to PNG files. Run by scripts/screens under Xvfb; the backend is a scripted server on loopback
// and the control service a scripted stand-in.
#include "home_test.h"
#include "loginscreenstate.h"
#include "platformkit.h"
#include "purchasescreenstate.h"
#include "setpasswordscreenstate.h"
#include "theme.h"
#include "threadscreenstate.h"
#include "uitest.h"

#include <QApplication>
#include <QDir>
#include <QQuickStyle>
#include <cstdio>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Catalog served to every account scene. The purchase scene waits for the item named after the
// first plan's code, so the codes and that name must match.
const QByteArray kCatalog = R"({
  "plans": [
    {"code": "smart-1m", "title": "1 месяц", "price_label": "299 ₽"},
    {"code": "smart-3m", "title": "3 месяца", "price_label": "799 ₽"},
    {"code": "smart-12m", "title": "12 месяцев", "price_label": "2 690 ₽"}
  ],
  "methods": [{"title": "Банковская карта", "note": ""}, {"title": "СБП", "note": "без комиссии"}]
})";

// Shoots scenes for one brightness. Each scene builds and tears down its own server, app and
// window, so no state carries over between pictures.
class Shooter {
public:
    Shooter(const QString& dir, bool dark) : dir_(dir), dark_(dark) {}

    // One scene: a fresh app on its own scripted server, prepared by `prepare`, then captured.
    bool shoot(const QString& name, const std::function<bool(ScreenHarness&, VostrelApp&, Window&)>& prepare,
               const std::function<void(ScreenHarness&)>& script = {}) {
        // These are the routes every account scene needs: an empty invite match, the catalog, and
        // a successful code request used by the code-login scene.
        ScreenHarness h;
        h.server.route("GET", "/api/cabinet/app/invite/match/", StubReply::json(200, "{}"));
        h.server.route("GET", "/api/cabinet/app/catalog/", StubReply::json(200, kCatalog));
        h.server.route("POST", "/cabinet/auth/request-code/", StubReply::json(200, "{}"));
        // Runs after the default routes, so a scene can add routes such as the password login, or
        // fill the clipboard, before the app is built.
        if (script)
            script(h);
        auto app = std::make_unique<VostrelApp>(h.services());
        auto window = std::make_unique<Window>(*app);
        // Every picture is taken at the same 480 by 820 size.
        window->window()->resize(480, 820);
        app->rebuild();
        // Short-circuits: prepare runs only once the login page is shown, and settle only when
        // prepare succeeded.
        bool ok = waitUntil([&] { return window->pageName() == u"login-screen"; }) && prepare(h, *app, *window) &&
                  settle(*window);
        const QString path = file(name);
        // A failed scene is still printed, as FAILED with its path, and turns the exit code to 1.
        if (ok)
            ok = window->window()->grabWindow().save(path);
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
        // The window goes before the app it was built from.
        window.reset();
        app.reset();
        return ok;
    }

    // One scene of the home screen: a signed-in app whose home talks to the scripted service. `setup`
    // scripts the backend and the service before the screen starts; `prepare` brings it to its look.
    bool shootHome(const QString& name, const std::function<void(HomeHarness&)>& setup,
                   const std::function<bool(HomeHarness&, HomeScreenState&, Window&)>& prepare) {
        HomeHarness h;
        // A short statistics period lets the connected scene get its figures within the wait.
        h.options.statsEvery = std::chrono::milliseconds(200);
        setup(h);
        auto app = std::make_unique<VostrelApp>(h.services());
        auto window = std::make_unique<Window>(*app);
        window->window()->resize(480, 820);
        // QPointer turns null if the state is deleted, which the wait after the picture checks.
        QPointer<HomeScreenState> home = new HomeScreenState(app->services(), [] {}, h.options);
        app->navigator()->setRoot(QStringLiteral("HomeScreen"), home);
        bool ok = waitUntil([&] { return window->pageName() == u"home-screen"; }) && prepare(h, *home, *window) &&
                  settle(*window);
        const QString path = file(name);
        if (ok)
            ok = window->window()->grabWindow().save(path);
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
        // The hello exchange and the inbox load end before the backend client goes.
        waitUntil([&] { return !home || !home->helloStarted() || home->helloFinished(); });
        window.reset();
        app.reset();
        return ok;
    }

private:
    QString file(const QString& name) const {
        // Adds the pass suffix: "home-on" in the dark pass becomes home-on-dark.png in the output
        // folder.
        return QDir(dir_).filePath(name + (dark_ ? QStringLiteral("-dark") : QStringLiteral("-light")) + QStringLiteral(".png"));
    }

    static bool settle(Window& window) {
        // Waits for the page stack to stop its transition. A missing stack makes settle report
        // failure, but the fixed pause still runs.
        auto* stack = window.window()->findChild<QQuickItem*>(QStringLiteral("stack"));
        const bool settled = waitUntil([&] { return stack && !stack->property("busy").toBool(); });
        // Let the controls' own short animations (segments 150 ms, theme 200 ms) finish before the picture.
        QTest::qWait(400);
        return settled;
    }

    QString dir_;
    bool dark_;
};


// Keys of the signed-in scenes; the first one differs from the defaults in every way the tab names.
const QByteArray kHomeKeys = R"([
  {"key_id":"k1","subscription_id":1,"key_number":"101","protocol":"awg","routing_mode_available":true,
   "routing_mode":"all_foreign","exit_country":"nl","exit_countries":[{"code":"nl","title":"Нидерланды"}],
   "youtube_available":true,"youtube_via_node":false},
  {"key_id":"k2","subscription_id":2,"key_number":"102","protocol":"wg"}
])";

void homeScenes(Shooter& shot, bool& ok) {
    // Default lists for signed-in scenes: the shared subscriptions and the two keys above.
    const auto keys = [](HomeHarness& h) { h.lists(kSubs, kHomeKeys); };
    const auto loaded = [](HomeHarness&, HomeScreenState& home, Window&) {
        return waitUntil([&] { return !home.loading(); });
    };
    ok &= shot.shootHome(QStringLiteral("home-loading"), [](HomeHarness& h) {
        // Subscriptions are held back 3 seconds, so the loading state is still on screen when the
        // picture is taken.
        h.server.route("GET", "/api/cabinet/subscriptions/", StubReply{.status = 200, .body = kSubs, .delay = std::chrono::seconds(3)});
        h.server.route("GET", "/api/cabinet/keys/", StubReply::json(200, kHomeKeys));
    }, [](HomeHarness&, HomeScreenState&, Window& w) { return w.shown(QStringLiteral("home-loading")); });
    // Empty lists give the empty state once loading ends.
    ok &= shot.shootHome(QStringLiteral("home-empty"), [](HomeHarness& h) { h.lists("[]", "[]"); },
                         [](HomeHarness&, HomeScreenState& home, Window& w) {
                             return waitUntil([&] { return !home.loading() && w.shown(QStringLiteral("empty-title")); });
                         });
    // With the backend down, the screen turns offline and shows the same empty title.
    ok &= shot.shootHome(QStringLiteral("home-offline"), [](HomeHarness& h) { h.backendDown(); },
                         [](HomeHarness&, HomeScreenState& home, Window& w) {
                             return waitUntil([&] { return home.offline() && w.shown(QStringLiteral("empty-title")); });
                         });
    ok &= shot.shootHome(QStringLiteral("home-off"), keys, loaded);
    ok &= shot.shootHome(QStringLiteral("home-connecting"), [&](HomeHarness& h) {
        keys(h);
        // The service reports connecting from the start, so the spinner shows without any tap.
        h.vpn->current = VpnState::connecting;
    }, [](HomeHarness&, HomeScreenState& home, Window& w) {
        return waitUntil([&] { return !home.loading() && w.shown(QStringLiteral("connect-spinner")); });
    });
    ok &= shot.shootHome(QStringLiteral("home-on"), [&](HomeHarness& h) {
        keys(h);
        h.vpn->current = VpnState::on;
        // 734,003,200 bytes received and 52,428,800 sent are 700 and 50 MiB. The session start is
        // set 8220 s (2 h 17 min) before now, so the shown duration begins near that each run.
        h.vpn->answer = VpnStats{.rx = 734'003'200, .tx = 52'428'800,
                                 .since = QDateTime::currentDateTime().addSecs(-(2 * 3600 + 17 * 60)),
                                 .via = QStringLiteral("ip 10.99.0.1:51820")};
    }, [](HomeHarness&, HomeScreenState& home, Window& w) {
        return waitUntil([&] { return !home.loading() && w.shown(QStringLiteral("traffic")) && w.shown(QStringLiteral("labels")); });
    });
    ok &= shot.shootHome(QStringLiteral("home-failed"), [&](HomeHarness& h) {
        keys(h);
        // Serving the first key's bundle lets the connect tap reach the service. The service is
        // scripted to fail, which leaves the failure status.
        h.server.route("GET", "/api/cabinet/keys/k1/bundle/", StubReply::json(200, kBundle));
        h.vpn->connectFails = true;
    }, [](HomeHarness&, HomeScreenState& home, Window& w) {
        return waitUntil([&] { return !home.loading(); }) && w.tap(QStringLiteral("connect")) &&
               waitUntil([&] { return !home.busy() && w.shown(QStringLiteral("status")); });
    });
}

// Two cards: one active with auto-renewal and a next charge, one in grace without auto-renewal.
const QByteArray kCards = R"([
  {"id":"a","title":"Дом","display_id":"1234","plan":{"title":"Год","code":"m12"},"status":"active",
   "expires_at":"2027-02-01","auto_renew":true,"next_charge_at":"2027-01-31"},
  {"id":"b","plan":{"product":"VPN"},"status":"grace","display_id":"5678","expires_at":"2027-03-01","auto_renew":false}
])";
const QByteArray kPlans = R"({"plans":[
  {"code":"m1","title":"Месяц","price_minor":29900,"price_label":"299 ₽","duration_unit":"months","duration_value":1},
  {"code":"m3","title":"3 месяца","price_minor":79900,"price_label":"799 ₽","duration_unit":"months","duration_value":3},
  {"code":"m12","title":"Год","price_minor":299000,"price_label":"2990 ₽","duration_unit":"months","duration_value":12}]})";
// One pinned and one read announcement, plus one thread with two unread messages. Its id t1 is the
// one the thread scene marks read.
const QByteArray kInbox = R"({
  "enabled": true,
  "announcements": [
    {"id": 7, "title": "Новые серверы в Нидерландах", "body": "Подключение стало быстрее.", "created_at": "2026-12-10T10:00:00", "pinned": true},
    {"id": 2, "title": "Плановые работы", "body": "Ночью 12 декабря возможны короткие перерывы.", "created_at": "2026-12-08T10:00:00", "read": true}
  ],
  "threads": [
    {"id": "t1", "subject": "Не подключается", "unread": 2, "created_at": "2026-12-14T09:05:00",
     "messages": [{"sender": "user", "body": "Не подключается с утра, пишет ошибку.", "created_at": "2026-12-14T09:05:00"},
                  {"sender": "support", "body": "Здравствуйте! Обновите приложение и попробуйте ещё раз.", "created_at": "2026-12-14T09:15:00"}]}
  ]
})";
const QByteArray kReferrals = R"({"referrals":{"invite_link":"https://vostrel.example/i/ABC123","referrals_count":4,
  "accruals_count":3,"available_label":"1 250 ₽","accrual_rows":[
    {"title":"Оплата друга","amount":"+50 ₽"},{"title":"35% от продления","amount":"+105 ₽"},{"title":"Оплата друга","amount":"+50 ₽"}]}})";

// Every scene waits for the first load, then opens a tab and waits for one of its items.
std::function<bool(HomeHarness&, HomeScreenState&, Window&)> onTab(int index, const char* key) {
    // Keeps the key pointer; callers pass string literals, which stay valid for the whole run.
    return [index, key](HomeHarness&, HomeScreenState& home, Window& w) {
        if (!waitUntil([&] { return !home.loading(); }))
            return false;
        // Switches the tab on the state directly. The scenes use 1 for subscriptions, 2 for
        // friends, 3 for messages and 4 for settings.
        home.setTabIndex(index);
        return waitUntil([&] { return w.shown(QString::fromLatin1(key)); });
    };
}

void tabScenes(Shooter& shot, bool& ok) {
    // Serves everything the tabs load (cards, plans, bonus, inbox, referrals and account details),
    // so each tab has data.
    const auto cards = [](HomeHarness& h) {
        h.lists(kCards, kHomeKeys);
        h.server.route("GET", "/api/cabinet/plans/", StubReply::json(200, kPlans));
        h.server.route("GET", "/api/cabinet/app/bonus/", StubReply::json(200, R"({"balance_minor":5000,"balance_label":"50 ₽"})"));
        h.server.route("GET", "/api/cabinet/inbox/", StubReply::json(200, kInbox));
        h.server.route("GET", "/api/cabinet/referrals/", StubReply::json(200, kReferrals));
        h.server.route("GET", "/api/cabinet/me/", StubReply::json(200, R"({"emails":["ivan@example.ru"],"balance_label":"50 ₽"})"));
    };
    ok &= shot.shootHome(QStringLiteral("home-update"), [&](HomeHarness& h) {
        cards(h);
        // A release config on top of the cards makes the update banner appear on the home screen.
        h.server.route("GET", "/api/cabinet/app/config/", StubReply::json(200, releaseConfig(43, 0, QStringLiteral("Быстрее подключение"))));
    }, [](HomeHarness&, HomeScreenState& home, Window& w) {
        return waitUntil([&] { return !home.loading() && w.shown(QStringLiteral("update-banner")); });
    });
    ok &= shot.shootHome(QStringLiteral("tab-subscriptions"), cards, onTab(1, "card-0"));
    ok &= shot.shootHome(QStringLiteral("tab-subscriptions-plans"), cards, [](HomeHarness& h, HomeScreenState& home, Window& w) {
        // Reuses onTab to reach the renew button, then taps it. The wait is on the sheet's opened
        // property rather than on its presence, so the sheet is fully open.
        if (!onTab(1, "card-renew")(h, home, w) || !w.tap(QStringLiteral("card-renew")))
            return false;
        return waitUntil([&] {
            QObject* sheet = w.window()->findChild<QObject*>(QStringLiteral("plan-sheet"));
            return sheet && sheet->property("opened").toBool();
        });
    });
    ok &= shot.shootHome(QStringLiteral("tab-friends"), cards, onTab(2, "invite-qr"));
    ok &= shot.shootHome(QStringLiteral("tab-messages"), cards, [](HomeHarness& h, HomeScreenState& home, Window& w) {
        // The inbox must be loaded before the tab opens, so the first thread row exists.
        return waitUntil([&] { return home.inbox().has_value(); }) && onTab(3, "thread-0")(h, home, w);
    });
    ok &= shot.shootHome(QStringLiteral("thread"), cards, [](HomeHarness& h, HomeScreenState& home, Window& w) {
        if (!waitUntil([&] { return home.inbox().has_value(); }))
            return false;
        // Takes the first thread from the inbox the home screen already loaded, and serves its
        // read request before pushing the thread screen.
        const QJsonObject thread = home.inbox()->value(QStringLiteral("threads")).toArray().first().toObject();
        h.server.route("POST", "/api/cabinet/inbox/threads/t1/read/", StubReply::json(200, "{}"));
        home.services().navigator->push(QStringLiteral("ThreadScreen"), new ThreadScreenState(home.services(), thread));
        return waitUntil([&] { return w.pageName() == u"thread-screen" && w.shown(QStringLiteral("message-body")); });
    });
    ok &= shot.shootHome(QStringLiteral("tab-settings"), cards, onTab(4, "version"));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    // Wrong usage exits with 2, any failed scene with 1, full success with 0.
    if (argc != 2) {
        std::fprintf(stderr, "usage: vostrel_screens <folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // Creates the output folder, with its parents, if absent.
    QDir().mkpath(dir);
    loadFonts();
    // The Material style has to be set before any QML is loaded, that is, before the first scene
    // builds its window.
    QQuickStyle::setStyle(QStringLiteral("Material"));

    bool ok = true;
    // Light pass first, then dark; each pass shoots the same scenes.
    for (bool dark : {false, true}) {
        // Forcing the system brightness keeps the host's palette out of Vr, and the explicit mode
        // picks the brightness.
        Vr::instance().setSystemDark(dark);
        themeMode().setValue(dark ? ThemeMode::Dark : ThemeMode::Light);
        // Switching to dark runs Vr's 200 ms transition, so no scene is shot before the live
        // palette equals the target.
        waitUntil([&] { return Vr::instance().palette() == (dark ? VrPalette::dark() : VrPalette::light()); });
        Shooter shot(dir, dark);

        // Fills both password fields without submitting.
        ok &= shot.shoot(QStringLiteral("login-password"), [](ScreenHarness&, VostrelApp&, Window& w) {
            return w.type(QStringLiteral("email"), QStringLiteral("ivan@example.ru")) &&
                   w.type(QStringLiteral("password"), QStringLiteral("secret-password"));
        });
        ok &= shot.shoot(QStringLiteral("login-code-sent"), [](ScreenHarness&, VostrelApp&, Window& w) {
            // Switches to code mode, submits to the default request-code route, waits for the code
            // field and fills it.
            return w.tap(QStringLiteral("mode-code")) && w.type(QStringLiteral("email"), QStringLiteral("ivan@example.ru")) &&
                   w.tap(QStringLiteral("submit")) && waitUntil([&] { return w.shown(QStringLiteral("code")); }) &&
                   w.type(QStringLiteral("code"), QStringLiteral("482913"));
        });
        ok &= shot.shoot(QStringLiteral("login-gift"), [](ScreenHarness& h, VostrelApp&, Window& w) {
            Q_UNUSED(h);
            return waitUntil([&] { return w.shown(QStringLiteral("gift-banner")); });
        }, [](ScreenHarness& h) { h.clipboard = QStringLiteral("vr-invite:FRIEND2024"); });
        ok &= shot.shoot(QStringLiteral("login-error"), [](ScreenHarness&, VostrelApp&, Window& w) {
            return w.type(QStringLiteral("email"), QStringLiteral("ivan@example.ru")) &&
                   w.type(QStringLiteral("password"), QStringLiteral("wrong")) && w.tap(QStringLiteral("submit")) &&
                   waitUntil([&] { return w.shown(QStringLiteral("error")); });
        }, [](ScreenHarness& h) {
            // A 401 answer makes the submit end in the error message.
            h.server.route("POST", "/cabinet/auth/password-login/",
                           StubReply::json(401, R"({"error":"invalid_credentials"})"));
        });
        ok &= shot.shoot(QStringLiteral("login-busy"), [](ScreenHarness&, VostrelApp&, Window& w) {
            return w.type(QStringLiteral("email"), QStringLiteral("ivan@example.ru")) &&
                   w.type(QStringLiteral("password"), QStringLiteral("secret-password")) &&
                   w.tap(QStringLiteral("submit")) && waitUntil([&] { return w.shown(QStringLiteral("busy-ring")); });
        }, [](ScreenHarness& h) {
            StubReply slow = StubReply::json(200, R"({"token":"t"})");
            // The 5 second delay outlasts the waits and settle's pause, so the busy ring is still
            // showing when captured.
            slow.delay = std::chrono::seconds(5);
            h.server.route("POST", "/cabinet/auth/password-login/", slow);
        });
        ok &= shot.shoot(QStringLiteral("set-password-verified"), [](ScreenHarness& h, VostrelApp& app, Window& w) {
            // The three set-password scenes differ in the last constructor argument (true here,
            // false below) and, in the third, in a tapped send-code.
            app.navigator()->push(QStringLiteral("SetPasswordScreen"),
                                  new SetPasswordScreenState(app.services(), QStringLiteral("ivan@example.ru"), true));
            Q_UNUSED(h);
            return waitUntil([&] { return w.pageName() == u"set-password-screen"; });
        });
        ok &= shot.shoot(QStringLiteral("set-password-settings"), [](ScreenHarness&, VostrelApp& app, Window& w) {
            app.navigator()->push(QStringLiteral("SetPasswordScreen"),
                                  new SetPasswordScreenState(app.services(), QStringLiteral("ivan@example.ru"), false));
            return waitUntil([&] { return w.pageName() == u"set-password-screen"; });
        });
        ok &= shot.shoot(QStringLiteral("set-password-settings-code"), [](ScreenHarness&, VostrelApp& app, Window& w) {
            app.navigator()->push(QStringLiteral("SetPasswordScreen"),
                                  new SetPasswordScreenState(app.services(), QStringLiteral("ivan@example.ru"), false));
            return waitUntil([&] { return w.pageName() == u"set-password-screen"; }) &&
                   waitUntil([&] { return w.tap(QStringLiteral("send-code")); }) &&
                   waitUntil([&] { return w.shown(QStringLiteral("code")); });
        });
        ok &= shot.shoot(QStringLiteral("purchase"), [](ScreenHarness&, VostrelApp&, Window& w) {
            // Opens purchase from the login screen and waits for the first catalog plan before
            // filling in the email.
            return w.tap(QStringLiteral("buy")) && waitUntil([&] { return w.pageName() == u"purchase-screen"; }) &&
                   waitUntil([&] { return w.shown(QStringLiteral("plan-smart-1m")); }) &&
                   w.type(QStringLiteral("email"), QStringLiteral("ivan@example.ru"));
        });
        // Signed-in scenes are shot in each brightness pass as well.
        homeScenes(shot, ok);
        tabScenes(shot, ok);
    }
    return ok ? 0 : 1;
}
