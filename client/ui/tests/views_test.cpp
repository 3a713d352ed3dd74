// The views on the offscreen platform: found by test keys, typed into and tapped like a user would.
#include "theme.h"
#include "uitest.h"

#include <QQmlComponent>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// The auth paths are used both to route stub replies and to read requests back through lastBody
// and count.
const QByteArray kPasswordLogin = "/cabinet/auth/password-login/";
const QByteArray kRequestCode = "/cabinet/auth/request-code/";
const QByteArray kVerifyCode = "/cabinet/auth/verify-code/";

struct ViewHarness : ScreenHarness {
    std::unique_ptr<VostrelApp> app;
    std::unique_ptr<Window> w;

    // The invite-match route is registered in the constructor, so it is answered from the moment
    // the window opens.
    ViewHarness() { server.route("GET", "/api/cabinet/app/invite/match/", StubReply::json(200, "{}")); }
    // Builds the app on the harness services, loads the window with the app as its initial
    // property, and only then calls rebuild.
    Window& open() {
        app = std::make_unique<VostrelApp>(services());
        w = std::make_unique<Window>(*app);
        app->rebuild();
        return *w;
    }
    // Waits until the page on top of the stack has this objectName.
    bool showing(const QString& page) {
        return waitUntil([&] { return w->pageName() == page; });
    }
    // The window goes first: its destructor waits for the home page's requests to end while the
    // app it was built on still exists.
    ~ViewHarness() {
        w.reset();
        app.reset();
    }
};

}  // namespace

TEST(Views, PasswordSignInLeadsToTheHomePage) {
    ViewHarness h;
    h.server.route("POST", kPasswordLogin, StubReply::json(200, R"({"token":"t"})"));
    Window& w = h.open();
    ASSERT_NE(w.window(), nullptr);
    EXPECT_EQ(w.window()->title(), QStringLiteral("Вострель"));
    ASSERT_TRUE(h.showing(QStringLiteral("login-screen")));
    EXPECT_EQ(w.text(QStringLiteral("submit")), QStringLiteral("Войти"));
    EXPECT_FALSE(w.shown(QStringLiteral("code")));
    EXPECT_FALSE(w.shown(QStringLiteral("gift-banner")));
    EXPECT_FALSE(w.shown(QStringLiteral("error")));

    // Spaces and capitals are typed on purpose; the request body must carry the trimmed, lowercase
    // address.
    ASSERT_TRUE(w.type(QStringLiteral("email"), QStringLiteral(" Demo@Vostrel.TEST ")));
    ASSERT_TRUE(w.type(QStringLiteral("password"), QStringLiteral("demo-password")));
    ASSERT_TRUE(w.tap(QStringLiteral("submit")));
    ASSERT_TRUE(h.showing(QStringLiteral("home-screen")));
    EXPECT_EQ(h.lastBody(kPasswordLogin).value("email").toString(), QStringLiteral("demo@vostrel.test"));
    EXPECT_EQ(h.lastBody(kPasswordLogin).value("password").toString(), QStringLiteral("demo-password"));
}

TEST(Views, BusyRingThenTheErrorLine) {
    ViewHarness h;
    // A 500 ms delay keeps the request open long enough to see the busy ring and the disabled
    // button.
    StubReply slow = StubReply::json(401, R"({"error":"invalid_credentials"})");
    slow.delay = std::chrono::milliseconds(500);
    h.server.route("POST", kPasswordLogin, slow);
    Window& w = h.open();
    ASSERT_TRUE(h.showing(QStringLiteral("login-screen")));
    ASSERT_TRUE(w.type(QStringLiteral("email"), QStringLiteral("a@b.c")));
    ASSERT_TRUE(w.tap(QStringLiteral("submit")));
    ASSERT_TRUE(waitUntil([&] { return w.shown(QStringLiteral("busy-ring")); }));
    EXPECT_FALSE(w.find(QStringLiteral("submit"))->isEnabled());
    // Window::tap refuses a disabled item, so no second request is sent; the count below stays 1.
    EXPECT_FALSE(w.tap(QStringLiteral("submit")));
    ASSERT_TRUE(waitUntil([&] { return w.shown(QStringLiteral("error")); }));
    // The 401 invalid_credentials reply is shown as this error line, and the ring and button
    // return to normal.
    EXPECT_EQ(w.text(QStringLiteral("error")), QStringLiteral("Почта или пароль не подошли."));
    EXPECT_FALSE(w.shown(QStringLiteral("busy-ring")));
    EXPECT_TRUE(w.find(QStringLiteral("submit"))->isEnabled());
    EXPECT_EQ(h.server.count(kPasswordLogin), 1);

    // Choosing a mode clears the error line.
    ASSERT_TRUE(w.tap(QStringLiteral("mode-code")));
    EXPECT_FALSE(w.shown(QStringLiteral("error")));
}

TEST(Views, CodeSignInThroughTheSetPasswordPage) {
    ViewHarness h;
    h.server.route("POST", kRequestCode, StubReply::json(200, "{}"));
    // needs_password in the verify reply sends the user to the set-password page, not straight
    // home.
    h.server.route("POST", kVerifyCode, StubReply::json(200, R"({"token":"t","needs_password":true})"));
    Window& w = h.open();
    ASSERT_TRUE(h.showing(QStringLiteral("login-screen")));
    ASSERT_TRUE(w.tap(QStringLiteral("mode-code")));
    // Code mode hides the password field and relabels submit for requesting a code.
    EXPECT_FALSE(w.shown(QStringLiteral("password")));
    EXPECT_EQ(w.text(QStringLiteral("submit")), QStringLiteral("Получить код"));
    ASSERT_TRUE(w.type(QStringLiteral("email"), QStringLiteral("new@user.ru")));
    ASSERT_TRUE(w.tap(QStringLiteral("submit")));
    // After request-code succeeds the code field appears and submit becomes the sign-in button.
    ASSERT_TRUE(waitUntil([&] { return w.shown(QStringLiteral("code")); }));
    EXPECT_EQ(w.text(QStringLiteral("submit")), QStringLiteral("Войти"));

    // Switching to password mode and back must keep the code field that was already requested.
    ASSERT_TRUE(w.tap(QStringLiteral("mode-password")));
    ASSERT_TRUE(w.tap(QStringLiteral("mode-code")));
    EXPECT_TRUE(w.shown(QStringLiteral("code"))) << "the code field survives a mode switch";

    ASSERT_TRUE(w.type(QStringLiteral("code"), QStringLiteral("123456")));
    ASSERT_TRUE(w.tap(QStringLiteral("submit")));
    ASSERT_TRUE(h.showing(QStringLiteral("set-password-screen")));
    EXPECT_EQ(w.text(QStringLiteral("app-bar-title")), QStringLiteral("Задайте пароль"));
    EXPECT_TRUE(w.shown(QStringLiteral("new-password")));
    EXPECT_FALSE(w.shown(QStringLiteral("send-code")));
    // "later" leads home without any set-password request.
    ASSERT_TRUE(w.tap(QStringLiteral("later")));
    ASSERT_TRUE(h.showing(QStringLiteral("home-screen"))) << w.pageName().toStdString();
    EXPECT_EQ(h.server.count("/cabinet/auth/set-password/"), 0);
}

TEST(Views, GiftBannerOpensInCodeMode) {
    ViewHarness h;
    // The harness clipboard lambda returns this text. A "vr-invite:" value opens the login page in
    // code mode, with the gift banner shown.
    h.clipboard = QStringLiteral("vr-invite:GIFT");
    Window& w = h.open();
    ASSERT_TRUE(h.showing(QStringLiteral("login-screen")));
    ASSERT_TRUE(waitUntil([&] { return w.shown(QStringLiteral("gift-banner")); }));
    EXPECT_EQ(w.text(QStringLiteral("submit")), QStringLiteral("Получить код"));
    EXPECT_FALSE(w.shown(QStringLiteral("password")));
}

TEST(Views, PurchasePageOpensAndGoesBack) {
    ViewHarness h;
    h.server.route("GET", "/api/cabinet/app/catalog/",
                   StubReply::json(200, R"({"plans":[{"code":"smart-1m","title":"1 месяц","price_label":"299 ₽"}]})"));
    Window& w = h.open();
    ASSERT_TRUE(h.showing(QStringLiteral("login-screen")));
    ASSERT_TRUE(w.tap(QStringLiteral("buy")));
    ASSERT_TRUE(h.showing(QStringLiteral("purchase-screen")));
    ASSERT_TRUE(waitUntil([&] { return w.shown(QStringLiteral("plan-smart-1m")); }));
    // Paying with no email entered shows the prompt message instead of starting a purchase.
    ASSERT_TRUE(w.tap(QStringLiteral("pay")));
    ASSERT_TRUE(waitUntil([&] { return w.shown(QStringLiteral("message")); }));
    EXPECT_EQ(w.text(QStringLiteral("message")), QStringLiteral("Введите почту и выберите тариф"));
    ASSERT_TRUE(w.tap(QStringLiteral("back")));
    ASSERT_TRUE(h.showing(QStringLiteral("login-screen")));
}

TEST(Views, SegmentedControlCallsBackOnlyForAnotherValue) {
    // The same control is built once with a callback and once with a null one.
    for (bool withCallback : {true, false}) {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData(QByteArrayLiteral(R"(
            import QtQuick
            import Vostrel
            Item {
                property bool withCallback
                property int calls: 0
                property var last
                width: 300; height: 60
                VrSegmented {
                    width: 300
                    items: [{ value: 1, label: "Один", key: "one" }, { value: 2, label: "Два", key: "two" }]
                    selected: 1
                    callback: parent.withCallback ? function (v) { parent.calls++; parent.last = v } : null
                }
            })"),
                          QUrl(QStringLiteral("qrc:/segmented-test.qml")));
        // withCallback is set as an initial property, so the callback binding sees it from its
        // first evaluation.
        std::unique_ptr<QObject> object(component.createWithInitialProperties({{"withCallback", withCallback}}));
        ASSERT_TRUE(object) << component.errorString().toStdString();
        auto* root = qobject_cast<QQuickItem*>(object.get());
        QQuickWindow window;
        window.resize(300, 60);
        root->setParentItem(window.contentItem());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QQuickItem* one = Window::findIn(root, QStringLiteral("one"));
        QQuickItem* two = Window::findIn(root, QStringLiteral("two"));
        ASSERT_TRUE(one && two);
        const QColor text = Vr::instance().text();
        const QColor muted = Vr::instance().textMuted();
        // With a callback the selected label uses the text colour. Without one both labels are
        // muted.
        EXPECT_EQ(one->property("color").value<QColor>(), withCallback ? text : muted);
        EXPECT_EQ(two->property("color").value<QColor>(), muted);
        // The first tap hits the already selected value, the second a new one. Only the second
        // reaches the callback, with value 2.
        for (QQuickItem* label : {one, two}) {
            const QPointF at = label->mapToScene(QPointF(label->width() / 2, label->height() / 2));
            QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
        }
        EXPECT_EQ(root->property("calls").toInt(), withCallback ? 1 : 0);
        if (withCallback)
            EXPECT_EQ(root->property("last").toInt(), 2);
        // The root is detached because the window, declared after object, is destroyed first at
        // the end of each iteration.
        root->setParentItem(nullptr);
    }
}
