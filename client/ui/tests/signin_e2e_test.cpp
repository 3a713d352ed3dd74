// End to end: the real window against devbackend with real ALTCHA challenges, signed in by code and password.
#include "uitest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// devbackend on a free loopback port with its development interface.
class DevBackend {
public:
    // Starts the program whose path is compiled in as VOSTREL_DEVBACKEND. It binds to port 0 on
    // loopback so the system picks a free port, then reads the process output until a "listening
    // on" line names the real origin. If the process stops before printing that line, origin_
    // stays empty, and each test checks for an empty origin before going on.
    DevBackend() {
        process_.setProgram(QStringLiteral(VOSTREL_DEVBACKEND));
        process_.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--dev"),
                               QStringLiteral("--quiet")});
        // Stdout and stderr are merged so one readAll sees the listening line whichever channel it
        // is written to.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start();
        static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
        // Output accumulates across polls because the listening line can arrive split over several
        // reads, and matching only the newest chunk could miss it.
        QByteArray output;
        waitUntil([&] {
            output += process_.readAll();
            const auto match = listening.match(QString::fromUtf8(output));
            if (match.hasMatch())
                origin_ = match.captured(1);
            // Waiting ends on either outcome. The result of waitUntil is discarded, so a timeout
            // also leaves origin_ empty.
            return !origin_.isEmpty() || process_.state() == QProcess::NotRunning;
        });
    }
    // Asks for a normal stop first and kills only after five seconds without exit. The last wait
    // gives the killed process time to finish.
    ~DevBackend() {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(2000);
    }
    const QString& origin() const { return origin_; }

    // The last sign-in code devbackend sent to an address.
    QString code(const QString& email) {
        QNetworkAccessManager http;
        // The address goes into the query unencoded. The tests pass plain lower-case addresses.
        QNetworkReply* reply = http.get(QNetworkRequest(QUrl(origin_ + QStringLiteral("/__dev/code?email=") + email)));
        waitUntil([&] { return reply->isFinished(); });
        // Yields an empty string when the body is not JSON or lacks a "code" field, and callers
        // treat empty as failure.
        const QString code = QJsonDocument::fromJson(reply->readAll()).object().value("code").toString();
        reply->deleteLater();
        return code;
    }

private:
    QProcess process_;
    QString origin_;
};

// The backend is declared first, so it starts before the harness and is destroyed after it. The
// destructor drops the window before the app it was built over.
struct E2E {
    DevBackend backend;
    ScreenHarness h;
    std::unique_ptr<VostrelApp> app;
    std::unique_ptr<Window> w;

    // Points the harness at the backend origin and builds the app from the harness services and
    // the window over the app. Only then does it call rebuild.
    Window& open() {
        h.open(backend.origin());
        app = std::make_unique<VostrelApp>(h.services());
        w = std::make_unique<Window>(*app);
        app->rebuild();
        return *w;
    }
    // Polls the window's page name, for thirty seconds by default. Steps that wait on a proof of
    // work or a sign-in round trip pass sixty.
    bool showing(const QString& page, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return waitUntil([&] { return w->pageName() == page; }, limit);
    }
    ~E2E() {
        w.reset();
        app.reset();
    }
};

}  // namespace

// The address is typed in mixed case but the code is fetched for its lower-case form. The test
// therefore also depends on the address reaching the backend lower-cased.
TEST(SignInEndToEnd, CodeSignInOfAnAccountWithoutPasswordThenSetPassword) {
    E2E e;
    ASSERT_FALSE(e.backend.origin().isEmpty()) << "devbackend did not start";
    Window& w = e.open();
    ASSERT_TRUE(e.showing(QStringLiteral("login-screen")));
    ASSERT_TRUE(w.tap(QStringLiteral("mode-code")));
    ASSERT_TRUE(w.type(QStringLiteral("email"), QStringLiteral("NoPass@Vostrel.test")));
    ASSERT_TRUE(w.tap(QStringLiteral("submit")));
    // The proof of work is solved for real before the code is requested.
    ASSERT_TRUE(waitUntil([&] { return w.shown(QStringLiteral("code")); }, std::chrono::seconds(60)))
        << w.text(QStringLiteral("error")).toStdString();
    const QString code = e.backend.code(QStringLiteral("nopass@vostrel.test"));
    ASSERT_FALSE(code.isEmpty());
    ASSERT_TRUE(w.type(QStringLiteral("code"), code));
    ASSERT_TRUE(w.tap(QStringLiteral("submit")));
    // A code sign-in of an account without a password lands on the set-password screen rather than
    // the home screen.
    ASSERT_TRUE(e.showing(QStringLiteral("set-password-screen"), std::chrono::seconds(60)))
        << w.text(QStringLiteral("error")).toStdString();
    ASSERT_TRUE(waitUntil([&] { return w.shown(QStringLiteral("new-password")); }));
    ASSERT_TRUE(w.type(QStringLiteral("new-password"), QStringLiteral("a-new-password")));
    ASSERT_TRUE(w.type(QStringLiteral("repeat"), QStringLiteral("a-new-password")));
    ASSERT_TRUE(w.tap(QStringLiteral("save")));
    ASSERT_TRUE(e.showing(QStringLiteral("home-screen")));
    EXPECT_TRUE(e.h.api->signedIn());
    ASSERT_TRUE(waitUntil([&] { return w.window()->findChild<QQuickItem*>(QStringLiteral("notice"))->isVisible(); }));

    // The new password now signs in on a fresh start.
    run(e.h.api->signOut());
    // The window goes before the app, as in E2E's destructor. A new app over the same harness
    // services must then start at the login screen, because signOut ran first.
    e.w.reset();
    e.app.reset();
    e.app = std::make_unique<VostrelApp>(e.h.services());
    e.w = std::make_unique<Window>(*e.app);
    e.app->rebuild();
    Window& again = *e.w;
    ASSERT_TRUE(e.showing(QStringLiteral("login-screen")));
    ASSERT_TRUE(again.type(QStringLiteral("email"), QStringLiteral("nopass@vostrel.test")));
    ASSERT_TRUE(again.type(QStringLiteral("password"), QStringLiteral("a-new-password")));
    ASSERT_TRUE(again.tap(QStringLiteral("submit")));
    ASSERT_TRUE(e.showing(QStringLiteral("home-screen"), std::chrono::seconds(60)))
        << again.text(QStringLiteral("error")).toStdString();
}

// The demo account with a wrong password must show the worded error and leave the API signed out.
TEST(SignInEndToEnd, WrongPasswordIsWorded) {
    E2E e;
    ASSERT_FALSE(e.backend.origin().isEmpty()) << "devbackend did not start";
    Window& w = e.open();
    ASSERT_TRUE(e.showing(QStringLiteral("login-screen")));
    ASSERT_TRUE(w.type(QStringLiteral("email"), QStringLiteral("demo@vostrel.test")));
    ASSERT_TRUE(w.type(QStringLiteral("password"), QStringLiteral("wrong-password")));
    ASSERT_TRUE(w.tap(QStringLiteral("submit")));
    ASSERT_TRUE(waitUntil([&] { return w.shown(QStringLiteral("error")); }, std::chrono::seconds(60)));
    EXPECT_EQ(w.text(QStringLiteral("error")), QStringLiteral("Почта или пароль не подошли."));
    EXPECT_FALSE(e.h.api->signedIn());
}
