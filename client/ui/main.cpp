// vostrel_app's entry: platform facilities, backend client, theme mode, tray, configuration refresh, root view.
#include "api.h"
#include "platformkit.h"
#include "theme.h"
#include "tray.h"
#include "vostrelapp.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QSGRendererInterface>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtDebug>
#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(VostrelPlugin)

using namespace vostrel;

namespace {

// Start-up benchmark: the wall-clock time of the first frame on stdout (see scripts/bench-app-start).
void reportFirstFrame(QQuickWindow* window) {
    if (qEnvironmentVariableIsEmpty("VOSTREL_BENCH_FRAME"))
        return;
    auto* connection = new QMetaObject::Connection;
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [connection] {
        std::printf("first-frame-epoch-ns %lld\n",
                    static_cast<long long>(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch()) * 1000000LL);
        std::fflush(stdout);
        QObject::disconnect(*connection);
        delete connection;
    }, Qt::DirectConnection);
}

QCoro::Task<int> start(QQmlApplicationEngine& engine, std::unique_ptr<VostrelApp>& root, std::unique_ptr<Api>& api) {
    // 2. The backend client and its store.
    try {
        api = Api::open();
    } catch (const std::exception& e) {
        qCritical("vostrel_app: cannot open the local store: %s", e.what());
        co_return 1;
    }
    // 3. The stored theme mode.
    co_await loadThemeMode(api->store());
    Vr::instance().setStore(&api->store());

    Services services;
    services.api = api.get();
    services.clipboard = clipboardText;
    services.openUrl = openUrl;
    root = std::make_unique<VostrelApp>(services);
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/Vostrel/Main.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) {
        qCritical("vostrel_app: the main view did not load");
        co_return 1;
    }
    reportFirstFrame(window);
    // 4. Tray and window behaviour.
    co_await AppTray::instance().init(window);
    // 5. Configuration refresh, not waited for: the stored configuration serves until it arrives.
    [](Api* a) -> QCoro::Task<> {
        try {
            co_await a->refreshConfig();
        } catch (const std::exception& e) {
            qInfo("config: refresh failed: %s", e.what());
        }
    }(api.get());
    // 6. The root view.
    root->rebuild();
    window->show();
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // 1. The toolkit and the platform facilities it brings (clipboard, URL opener, fonts, style).
    QApplication::setApplicationName(QStringLiteral("Vostrel"));
    QApplication::setOrganizationName(QStringLiteral("Vostrel"));
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Вострель"));
    loadFonts();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    chooseRenderer();

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    std::unique_ptr<Api> api;
    std::unique_ptr<VostrelApp> root;
    int failed = 0;
    QCoro::connect(start(engine, root, api), &app, [&](int code) {
        failed = code;
        if (code != 0)
            QCoreApplication::exit(code);
    });
    const int code = failed ? failed : app.exec();
    // Pages go before the states and the backend client they refer to.
    engine.clearComponentCache();
    const auto roots = engine.rootObjects();
    for (QObject* object : roots)
        delete object;
    root.reset();
    api.reset();
    return code;
}
