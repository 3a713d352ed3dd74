// Review tool: renders the account screens in their main states, light and dark, to PNG files.
// Run by scripts/screens under Xvfb; the backend is a scripted server on loopback.
#include "loginscreenstate.h"
#include "platformkit.h"
#include "purchasescreenstate.h"
#include "setpasswordscreenstate.h"
#include "theme.h"
#include "uitest.h"

#include <QApplication>
#include <QDir>
#include <QQuickStyle>
#include <cstdio>

using namespace vostrel;
using namespace vostrel::test;

namespace {

const QByteArray kCatalog = R"({
  "plans": [
    {"code": "smart-1m", "title": "1 месяц", "price_label": "299 ₽"},
    {"code": "smart-3m", "title": "3 месяца", "price_label": "799 ₽"},
    {"code": "smart-12m", "title": "12 месяцев", "price_label": "2 690 ₽"}
  ],
  "methods": [{"title": "Банковская карта", "note": ""}, {"title": "СБП", "note": "без комиссии"}]
})";

class Shooter {
public:
    Shooter(const QString& dir, bool dark) : dir_(dir), dark_(dark) {}

    // One scene: a fresh app on its own scripted server, prepared by `prepare`, then captured.
    bool shoot(const QString& name, const std::function<bool(ScreenHarness&, VostrelApp&, Window&)>& prepare,
               const std::function<void(ScreenHarness&)>& script = {}) {
        ScreenHarness h;
        h.server.route("GET", "/api/cabinet/app/invite/match/", StubReply::json(200, "{}"));
        h.server.route("GET", "/api/cabinet/app/catalog/", StubReply::json(200, kCatalog));
        h.server.route("POST", "/cabinet/auth/request-code/", StubReply::json(200, "{}"));
        if (script)
            script(h);
        auto app = std::make_unique<VostrelApp>(h.services());
        auto window = std::make_unique<Window>(*app);
        window->window()->resize(480, 820);
        app->rebuild();
        bool ok = waitUntil([&] { return window->pageName() == u"login-screen"; }) && prepare(h, *app, *window) &&
                  settle(*window);
        const QString path = QDir(dir_).filePath(name + (dark_ ? QStringLiteral("-dark") : QStringLiteral("-light")) + QStringLiteral(".png"));
        if (ok)
            ok = window->window()->grabWindow().save(path);
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
        window.reset();
        app.reset();
        return ok;
    }

private:
    static bool settle(Window& window) {
        auto* stack = window.window()->findChild<QQuickItem*>(QStringLiteral("stack"));
        const bool settled = waitUntil([&] { return stack && !stack->property("busy").toBool(); });
        // Let the controls' own short animations (segments 150 ms, theme 200 ms) finish before the picture.
        QTest::qWait(400);
        return settled;
    }

    QString dir_;
    bool dark_;
};


}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vostrel_screens <folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    loadFonts();
    QQuickStyle::setStyle(QStringLiteral("Material"));

    bool ok = true;
    for (bool dark : {false, true}) {
        Vr::instance().setSystemDark(dark);
        themeMode().setValue(dark ? ThemeMode::Dark : ThemeMode::Light);
        waitUntil([&] { return Vr::instance().palette() == (dark ? VrPalette::dark() : VrPalette::light()); });
        Shooter shot(dir, dark);

        ok &= shot.shoot(QStringLiteral("login-password"), [](ScreenHarness&, VostrelApp&, Window& w) {
            return w.type(QStringLiteral("email"), QStringLiteral("ivan@example.ru")) &&
                   w.type(QStringLiteral("password"), QStringLiteral("secret-password"));
        });
        ok &= shot.shoot(QStringLiteral("login-code-sent"), [](ScreenHarness&, VostrelApp&, Window& w) {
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
            h.server.route("POST", "/cabinet/auth/password-login/",
                           StubReply::json(401, R"({"error":"invalid_credentials"})"));
        });
        ok &= shot.shoot(QStringLiteral("login-busy"), [](ScreenHarness&, VostrelApp&, Window& w) {
            return w.type(QStringLiteral("email"), QStringLiteral("ivan@example.ru")) &&
                   w.type(QStringLiteral("password"), QStringLiteral("secret-password")) &&
                   w.tap(QStringLiteral("submit")) && waitUntil([&] { return w.shown(QStringLiteral("busy-ring")); });
        }, [](ScreenHarness& h) {
            StubReply slow = StubReply::json(200, R"({"token":"t"})");
            slow.delay = std::chrono::seconds(5);
            h.server.route("POST", "/cabinet/auth/password-login/", slow);
        });
        ok &= shot.shoot(QStringLiteral("set-password-verified"), [](ScreenHarness& h, VostrelApp& app, Window& w) {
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
            return w.tap(QStringLiteral("buy")) && waitUntil([&] { return w.pageName() == u"purchase-screen"; }) &&
                   waitUntil([&] { return w.shown(QStringLiteral("plan-smart-1m")); }) &&
                   w.type(QStringLiteral("email"), QStringLiteral("ivan@example.ru"));
        });
    }
    return ok ? 0 : 1;
}
