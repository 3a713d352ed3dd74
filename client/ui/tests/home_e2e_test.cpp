// The road of one connection end to end: devbackend, the test VPN server and vrsvc installed in its
// client namespace, and the home screen's state signed in there; a real tunnel comes up and goes down.
#include "api.h"
#include "homescreenstate.h"
#include "netkit.h"
#include "testutil.h"
#include "tray.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>

using namespace vostrel;
using namespace vostrel::test;
using namespace std::chrono_literals;

namespace {

// Moves this thread (the test's event loop and every socket it opens from now on) into a namespace,
// and back when it goes.
class InNamespace {
public:
    explicit InNamespace(const std::string& ns) : home_(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
        const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        ok_ = fd >= 0 && home_ >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    ~InNamespace() {
        if (ok_)
            ::setns(home_, CLONE_NEWNET);
        if (home_ >= 0)
            ::close(home_);
    }
    bool ok() const { return ok_; }

private:
    int home_;
    bool ok_ = false;
};

// devbackend's recorded session reports (from inside the client namespace).
netkit::Json reports(int port) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/__dev/reports");
    return res ? netkit::Json::parse(res->body, nullptr, false) : netkit::Json();
}

bool reported(int port, const std::string& state) {
    for (const auto& r : reports(port))
        if (r.value("state", "") == state && r.value("accepted", false))
            return true;
    return false;
}

// A DNS question for example.test, sent through the tunnel to the server's responder.
void sendQueries(const QString& dns, int count) {
    QUdpSocket socket;
    const QByteArray query = QByteArray::fromHex("12340100000100000000000007" "6578616d706c65" "0474657374" "0000010001");
    for (int i = 0; i < count; ++i)
        socket.writeDatagram(query, QHostAddress(dns), 53);
    QTest::qWait(50);
}

}  // namespace

TEST(HomeEndToEnd, SignInConnectReportDisconnect) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for network namespaces";
    const std::string hostBefore = netkit::hostSnapshot();
    {
        netkit::Lab lab("vrhome" + std::to_string(::getpid() % 100000));
        ASSERT_TRUE(lab.up()) << lab.error();
        ASSERT_TRUE(lab.installService()) << lab.error() << lab.serviceLogs();

        // The file devbackend reads: the server's key, endpoint, DNS and the hook that admits peers.
        QTemporaryDir dir;
        const QString vpnFile = dir.filePath("vpn.json");
        netkit::Json vpn = lab.server();
        for (const char* local : {"server_ip6", "server_ns", "client_ns", "client"})
            vpn.erase(local);
        std::ofstream(vpnFile.toStdString()) << vpn.dump(2);

        QProcess backend;
        backend.setProcessChannelMode(QProcess::MergedChannels);
        backend.start("ip", {"netns", "exec", QString::fromStdString(lab.clientNs()), VOSTREL_DEVBACKEND, "--listen",
                             "127.0.0.1:0", "--dev", "--vpn", vpnFile, "--altcha", "optional", "--altcha-max", "2000"});
        QString origin;
        QByteArray seen;
        ASSERT_TRUE(waitUntil([&] {
            seen += backend.readAll();
            const qsizetype at = seen.indexOf("listening on ");
            const qsizetype end = at < 0 ? -1 : seen.indexOf('\n', at);
            if (end > at)
                origin = QString::fromUtf8(seen.mid(at + 13, end - at - 13)).trimmed();
            return !origin.isEmpty();
        }, 20s)) << seen.toStdString();
        const int port = QUrl(origin).port();

        // From here on the app's side runs in the client namespace, as the app does in the demo.
        InNamespace inside(lab.clientNs());
        ASSERT_TRUE(inside.ok());
        const std::string token = lab.dataFile("token");
        qputenv("ProgramData", QFileInfo(QString::fromStdString(token)).dir().absolutePath().section('/', 0, -2).toUtf8());

        QTemporaryDir store;
        auto api = Api::open(ApiOptions{.defaultBase = origin, .storeDir = store.path()});
        run(api->passwordLogin("demo@vostrel.test", "demo-password"));
        ASSERT_TRUE(api->signedIn());

        Navigator navigator;
        Services services;
        services.api = api.get();
        services.navigator = &navigator;
        AppTray tray([] { return false; });
        HomeOptions options;
        options.tray = &tray;
        options.statsEvery = 500ms;
        options.vpn = VpnLink::service(Vpn::Options{.pollInterval = 500ms});
        int signedOut = 0;
        auto home = std::make_unique<HomeScreenState>(services, [&] { ++signedOut; }, options);

        // Keys load; the tap brings the tunnel up and the stream reports it.
        ASSERT_TRUE(waitUntil([&] { return !home->loading(); }, 30s));
        ASSERT_FALSE(home->offline());
        ASSERT_GE(home->keys().size(), 1);
        ASSERT_TRUE(home->keyId());
        ASSERT_TRUE(waitUntil([&] { return home->helloFinished(); }, 20s));
        run(home->toggle());
        EXPECT_EQ(home->status(), "") << lab.serviceLogs();
        ASSERT_TRUE(waitUntil([&] { return home->on(); }, 30s)) << lab.serviceLogs();
        EXPECT_EQ(home->statusTitle(), "Подключено");

        // Counters come from the service and grow with traffic through the tunnel.
        ASSERT_TRUE(waitUntil([&] { return home->stats().since.has_value(); }, 10s));
        EXPECT_TRUE(home->stats().via.startsWith("ip ")) << home->stats().via.toStdString();
        const qint64 rx = home->stats().rx, tx = home->stats().tx;
        sendQueries(QString::fromStdString(lab.server().at("dns").at(0).get<std::string>()), 20);
        EXPECT_TRUE(waitUntil([&] { return home->stats().tx > tx && home->stats().rx > rx; }, 10s))
            << "rx " << home->stats().rx << " tx " << home->stats().tx;
        EXPECT_TRUE(home->trafficShown());
        EXPECT_NE(home->routeLine().indexOf("через прямой адрес сервера"), -1);

        // The service reported the session to the backend with the device's secret.
        EXPECT_TRUE(waitUntil([&] { return reported(port, "on"); }, 15s)) << reports(port).dump();

        // The second tap disconnects; the stream reports off and the session ends with "off".
        run(home->toggle());
        EXPECT_TRUE(waitUntil([&] { return home->state() == VpnState::off; }, 30s));
        EXPECT_TRUE(waitUntil([&] { return !lab.tunnelLinkExists(); }, 20s));
        EXPECT_TRUE(waitUntil([&] { return reported(port, "off"); }, 15s)) << reports(port).dump();
        EXPECT_EQ(signedOut, 0);

        home.reset();
        QTest::qWait(300);  // requests still on their way end before the backend client goes
        api.reset();
        backend.terminate();
        backend.waitForFinished(5000);
        qunsetenv("ProgramData");
    }
    EXPECT_EQ(netkit::hostSnapshot(), hostBefore);
}
