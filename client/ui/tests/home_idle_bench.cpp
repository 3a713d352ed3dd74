// Idle cost of the app on the connection tab while connected: starts the app's own window (Main.qml,
// root, home screen) in this process, signs in, taps connect, then prints RSS and CPU over a period.
//   home_idle_bench EMAIL PASSWORD [SECONDS]   (run where the backend and the control service answer)
#include "api.h"
#include "homescreenstate.h"
#include "platformkit.h"
#include "theme.h"
#include "tray.h"
#include "vostrelapp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(VostrelPlugin)

using namespace vostrel;

namespace {

// Resident set size in kB, from /proc/self/status.
long rssKb() {
    // Takes the VmRSS line, for example "VmRSS:    123456 kB": mid(6) leaves "    123456 kB", and
    // trimming and splitting on spaces keep 123456. It returns -1 if the file cannot be opened or
    // has no such line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// User plus system CPU time of this process in clock ticks, from /proc/self/stat.
long long cpuTicks() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The name in parentheses may contain spaces, so the split starts two characters after the
    // last ')'. fields[0] is then the state field (field 3), which puts utime (field 14) at index
    // 11 and stime (field 15) at index 12. Missing fields read as 0.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();  // utime, stime
}

// The condition is checked before the clock, so a condition that already holds returns at once.
// Each round runs events for up to 50 ms and then sleeps 10 ms, and the call gives false once more
// than the given seconds have passed.
bool waitFor(const std::function<bool()>& condition, int seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        usleep(10000);
    }
    return true;
}

// Waits inside a nested event loop rather than sleeping, so timers, replies and QML keep running
// during the pause.
void pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication::setApplicationName(QStringLiteral("Vostrel"));
    QApplication::setOrganizationName(QStringLiteral("Vostrel"));
    QApplication app(argc, argv);
    vostrel::chooseRenderer();  // as the app itself does
    if (argc < 3) {
        std::fprintf(stderr, "usage: home_idle_bench EMAIL PASSWORD [SECONDS]\n");
        return 2;
    }
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
    loadFonts();
    QQuickStyle::setStyle(QStringLiteral("Material"));

    // The dev preset's built-in backend is the demo's; VOSTREL_BENCH_BACKEND points elsewhere.
    ApiOptions apiOptions;
    if (qEnvironmentVariableIsSet("VOSTREL_BENCH_BACKEND"))
        apiOptions.defaultBase = qEnvironmentVariable("VOSTREL_BENCH_BACKEND");
    auto api = Api::open(std::move(apiOptions));
    std::exception_ptr failure;
    // The coroutine lambda receives its inputs as parameters, not captures, because the lambda
    // object is a temporary. waitFor blocks until the task ends, which keeps the reference to
    // failure valid. Any exception is stored rather than left to escape.
    QCoro::waitFor([](Api* a, QString email, QString password, std::exception_ptr& f) -> QCoro::Task<> {
        try {
            co_await a->passwordLogin(email, password);
        } catch (...) {
            f = std::current_exception();
        }
    }(api.get(), QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), failure));
    // A thrown error and a login that ends without a session both count as failure.
    if (failure || !api->signedIn()) {
        std::fprintf(stderr, "home_idle_bench: sign-in failed\n");
        return 1;
    }

    Services services;
    services.api = api.get();
    services.clipboard = clipboardText;
    services.openUrl = openUrl;
    auto root = std::make_unique<VostrelApp>(services);
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/Vostrel/Main.qml")));
    // If Main.qml fails to load, there are no root objects and the program exits with 1.
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window)
        return 1;
    QCoro::waitFor(AppTray::instance().init(window));
    root->rebuild();
    window->show();

    // After the signed-in rebuild the navigator's top must be the home screen state; anything else
    // exits with 1.
    auto* home = qobject_cast<HomeScreenState*>(root->navigator()->top());
    if (!home || !waitFor([&] { return !home->loading() && home->hasKeys(); }, 30)) {
        std::fprintf(stderr, "home_idle_bench: the home screen did not load keys\n");
        return 1;
    }
    home->tapConnect();
    if (!waitFor([&] { return home->on(); }, 60)) {
        std::fprintf(stderr, "home_idle_bench: not connected: %s\n", qPrintable(home->status()));
        return 1;
    }
    // The settling pause lies outside the measured period.
    pause(5000);  // settle: first frames, caches, the first counter reads

    // Converts the tick difference to seconds. For example, 250 ticks at 100 per second over 60 s
    // of wall time gives 2.5 s of CPU, which prints as 4.17 % of one core.
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const long long startTicks = cpuTicks();
    // RSS is sampled once per second, so a peak between two samples is not seen.
    long peakKb = rssKb();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000LL) {
        pause(1000);
        peakKb = std::max(peakKb, rssKb());
    }
    const double cpuSeconds = double(cpuTicks() - startTicks) / double(ticksPerSecond);
    const double wall = clock.elapsed() / 1000.0;
    std::printf("idle on the connection tab, connected, %.0f s: rss %.1f MB (peak %.1f MB), cpu %.2f %% of one core\n",
                wall, rssKb() / 1024.0, peakKb / 1024.0, 100.0 * cpuSeconds / wall);
    std::fflush(stdout);

    // Disconnects before teardown and waits up to 20 s for the off state; the result is not
    // checked.
    QCoro::waitFor(home->toggle());
    waitFor([&] { return !home->on(); }, 20);
    // The QML roots are deleted first because QML holds a pointer to root. root goes before api
    // because services.api points into it.
    engine.clearComponentCache();
    const auto roots = engine.rootObjects();
    for (QObject* object : roots)
        delete object;
    root.reset();
    api.reset();
    return 0;
}
