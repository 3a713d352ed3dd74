// Helpers of the home screen's tests: a scriptable stand-in for the control service and the backend's lists.
#pragma once

#include "homescreenstate.h"
#include "uitest.h"

#include <QCoroFuture>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPromise>

namespace vostrel::test {

// The control service as the home screen sees it: answers set by the test, calls recorded.
class FakeVpn : public VpnLink {
public:
    struct ConnectCall {
        QJsonObject bundle;
        QMap<QString, QString> report;
        std::chrono::milliseconds perTry;
        qint64 atMs;
    };

    VpnState current = VpnState::off;
    VpnStats answer;
    int statsCalls = 0;
    int disconnects = 0;
    bool connectFails = false;
    QList<ConnectCall> connects;
    // While set and unfinished, connect waits for it.
    std::shared_ptr<QPromise<void>> gate;
    std::function<void(VpnState)> listener;
    int listeners = 0;
    // The autoconnect switch; while unreachable, reads give false and writes fail.
    bool autoconnectOn = false;
    bool unreachable = false;
    QList<bool> autoconnectWrites;

    QCoro::Task<VpnState> state() override { co_return current; }
    QCoro::Task<VpnStats> stats() override {
        ++statsCalls;
        // A copy: QCoro's task moves from any non-const lvalue given to co_return.
        const VpnStats copy = answer;
        co_return copy;
    }
    QCoro::Task<QString> connect(QJsonObject bundle, QMap<QString, QString> report, std::chrono::milliseconds perTry) override {
        connects.append({bundle, report, perTry, QDateTime::currentMSecsSinceEpoch()});
        if (auto g = gate)
            co_await g->future();
        if (connectFails)
            throw VpnError("no endpoint answered");
        co_return QStringLiteral("ip 10.99.0.1:51820");
    }
    QCoro::Task<> disconnect() override {
        ++disconnects;
        co_return;
    }
    QCoro::Task<bool> autoconnect() override {
        const bool on = !unreachable && autoconnectOn;
        co_return on;
    }
    QCoro::Task<> setAutoconnect(bool on) override {
        autoconnectWrites.append(on);
        if (unreachable)
            throw VpnError("Connection refused");
        autoconnectOn = on;
        co_return;
    }
    std::unique_ptr<QObject> listen(std::function<void(VpnState)> onChange) override {
        listener = std::move(onChange);
        ++listeners;
        auto guard = std::make_unique<QObject>();
        QObject::connect(guard.get(), &QObject::destroyed, [this] { listener = nullptr; });
        return guard;
    }
    // The stream reports a new state.
    void push(VpnState state) {
        current = state;
        if (listener)
            listener(state);
    }
    void openGate() {
        gate = std::make_shared<QPromise<void>>();
        gate->start();
    }
    void closeGate() {
        gate->finish();
        gate.reset();
    }
};

inline QByteArray json(const QJsonValue& value) {
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

inline QJsonObject object(const char* text) { return QJsonDocument::fromJson(text).object(); }
inline QJsonArray array(const char* text) { return QJsonDocument::fromJson(text).array(); }

// A configuration document naming a release of this platform.
inline QByteArray releaseConfig(int build, int minBuild = 0, const QString& notes = QString()) {
    const QString platform = run(releaseKeys()).first();
    QJsonObject latest{{"version", "0.2.0"}, {"build", build}, {"url", "http://127.0.0.1:1/setup.exe"},
                       {"sha256", QString(64, u'a')}, {"notes", notes}};
    QJsonObject entry{{"latest", latest}};
    if (minBuild)
        entry.insert("min_build", minBuild);
    return json(QJsonObject{{"releases", QJsonObject{{platform, entry}}}});
}

// Stands in for the installer's download and start: answers set by the test, calls recorded.
struct FakeUpdater {
    std::shared_ptr<QPromise<void>> gate;  // while set and unfinished, the download waits for it
    std::function<void(double)> progress;
    QString failure;         // the download fails with this text
    bool installFails = false;
    int downloads = 0;
    QStringList installed;

    void hold() {
        gate = std::make_shared<QPromise<void>>();
        gate->start();
    }
    void letGo() {
        gate->finish();
        gate.reset();
    }
    static QCoro::Task<QString> download(std::shared_ptr<FakeUpdater> fake, Release release,
                                         std::function<void(double)> progress) {
        ++fake->downloads;
        fake->progress = progress;
        if (auto g = fake->gate)
            co_await g->future();
        if (!fake->failure.isEmpty())
            throw UpdateError(fake->failure);
        co_return QStringLiteral("/tmp/vostrel-") + QString::number(release.build) + QStringLiteral(".exe");
    }
    // Plugs this stand-in into a home screen's options.
    static std::shared_ptr<FakeUpdater> into(HomeOptions& options) {
        auto fake = std::make_shared<FakeUpdater>();
        options.download = [fake](Release release, std::function<void(double)> progress) {
            return download(fake, std::move(release), std::move(progress));
        };
        options.install = [fake](const QString& file) {
            if (fake->installFails)
                throw UpdateError(QStringLiteral("cmd not found"));
            fake->installed << file;
        };
        return fake;
    }
};

// A signed-in Api on a stub backend, the fake service and fast timings.
struct HomeHarness : ScreenHarness {
    std::shared_ptr<FakeVpn> vpn = std::make_shared<FakeVpn>();
    int signedOut = 0;
    HomeOptions options;
    std::shared_ptr<FakeUpdater> updater = FakeUpdater::into(options);

    HomeHarness() {
        run(api->setToken(QStringLiteral("token-1")));
        options.vpn = vpn;
        options.inboxEvery = std::chrono::hours(1);
        options.statsEvery = std::chrono::hours(1);
        options.retryEvery = std::chrono::milliseconds(60);
        options.helloWait = std::chrono::milliseconds(300);
        server.route("POST", "/api/cabinet/app/hello/", StubReply::json(200, R"({"device_secret":"s3cret"})"));
        server.route("GET", "/api/cabinet/inbox/", StubReply::json(200, R"({"threads":[],"announcements":[]})"));
    }
    // Requests still on their way (an inbox load, a retry) end before the backend client goes; the
    // screens themselves are gone by now.
    ~HomeHarness() { QTest::qWait(150); }
    void lists(const QByteArray& subs, const QByteArray& keys) {
        server.route("GET", "/api/cabinet/subscriptions/", StubReply::json(200, subs));
        server.route("GET", "/api/cabinet/keys/", StubReply::json(200, keys));
    }
    void backendDown(int status = 503) {
        server.route("GET", "/api/cabinet/subscriptions/", StubReply::json(status, R"({"error":"unavailable"})"));
        server.route("GET", "/api/cabinet/keys/", StubReply::json(status, R"({"error":"unavailable"})"));
    }
    std::unique_ptr<HomeScreenState> make() {
        return std::make_unique<HomeScreenState>(services(), [this] { ++signedOut; }, options);
    }
    std::unique_ptr<HomeScreenState> loaded() {
        auto home = make();
        EXPECT_TRUE(waitUntil([&] { return !home->loading(); }));
        // The hello exchange goes on with the backend client: let it end before the client can.
        EXPECT_TRUE(waitUntil([&] { return !home->helloStarted() || home->helloFinished(); }));
        return home;
    }
};

inline const QByteArray kSubs =
    R"([{"id":1,"title":"Основная","status":"active","expires_at":"2030-01-01T00:00:00Z"},
        {"id":2,"title":"","display_id":1234,"status":"grace"}])";
inline const QByteArray kKeys =
    R"([{"key_id":"k1","subscription_id":1,"key_number":"101","protocol":"wg"},
        {"key_id":"k2","subscription_id":2,"key_number":"102","protocol":"awg"}])";
inline const QByteArray kBundle =
    R"({"interface":{"private_key":"x","address":"10.66.0.2/32"},"endpoints":[{"kind":"ip","host":"10.99.0.1","port":51820}]})";

}  // namespace vostrel::test
