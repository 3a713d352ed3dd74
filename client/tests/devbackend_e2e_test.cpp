// End-to-end tests of the app core against the local devbackend: sign-in with a real ALTCHA solve,
// registration, keys and bundles, a purchase without an account, and an app update download.
#include "apitest.h"
#include "invite.h"
#include "update.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// One devbackend per test, on a free port, with its development interface.
class Backend {
public:
    Backend() {
        process_.setProgram(QStringLiteral(VOSTREL_DEVBACKEND));
        // Port 0 lets the system choose a free port. The chosen port is only learned from the
        // ready line, which is why stdout is parsed.
        process_.setArguments({"--listen", "127.0.0.1:0", "--dev", "--quiet"});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        const QRegularExpression ready("devbackend: listening on (http://127\\.0\\.0\\.1:\\d+)");
        // Output is accumulated because the ready line can arrive split over several reads;
        // matching runs on everything seen so far.
        QByteArray seen;
        waitUntil([&] {
            seen += process_.readAllStandardOutput();
            const auto match = ready.match(QString::fromUtf8(seen));
            if (match.hasMatch())
                origin_ = match.captured(1);
            return !origin_.isEmpty() || process_.state() == QProcess::NotRunning;
        });
    }
    ~Backend() {
        // Killing and then waiting means the process has ended before QProcess is destroyed, so no
        // backend outlives its test.
        process_.kill();
        process_.waitForFinished();
    }
    const QString& origin() const { return origin_; }

    // A body that is not a JSON object yields an empty object, so callers check for missing fields
    // rather than catching an error.
    QJsonObject get(const QString& path) { return QJsonDocument::fromJson(fetch("GET", origin_ + path)).object(); }
    QByteArray fetch(const QByteArray& method, const QString& url) {
        // Method and URL are by-value parameters, so the coroutine frame owns copies that stay
        // valid across the co_await.
        return run([](QByteArray m, QString u) -> QCoro::Task<QByteArray> {
            QNetworkAccessManager http;
            QNetworkRequest request{QUrl(u)};
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
            // Any method other than POST is sent as GET, and POST carries an empty form body. The
            // unique_ptr deletes the reply when the coroutine ends.
            std::unique_ptr<QNetworkReply> reply(m == "POST" ? http.post(request, QByteArray()) : http.get(request));
            co_await reply.get();
            co_return reply->readAll();
        }(method, url));
    }

private:
    QProcess process_;
    QString origin_;
};

}  // namespace

TEST(DevBackend, SignInKeysBundleAndRegistration) {
    Backend backend;
    ASSERT_FALSE(backend.origin().isEmpty());
    ApiHarness h;
    h.open(backend.origin());

    // Code sign-in of a new account: both calls carry a freshly solved challenge.
    const QString email = "e2e-core@vostrel.test";
    run(h.api->requestCode(email));
    // The development interface returns the code the backend issued for this address; the address
    // goes into the query unencoded.
    const QString code = backend.get("/__dev/code?email=" + email).value("code").toString();
    ASSERT_FALSE(code.isEmpty());
    run(h.api->verifyCode(email, code));
    EXPECT_TRUE(h.api->signedIn());
    EXPECT_FALSE(run(h.api->me()).isEmpty());

    // The demo account by password, with keys, a bundle and the device registration.
    run(h.api->signOut());
    run(h.api->passwordLogin("demo@vostrel.test", "demo-password"));
    ASSERT_TRUE(h.api->signedIn());
    const QJsonArray keys = run(h.api->keys());
    ASSERT_FALSE(keys.isEmpty());
    // keys() also fills the app's cache under "keys", and bundle() caches per key id, so each
    // cached copy must equal the fresh answer.
    EXPECT_EQ(h.api->cachedList("keys"), keys);
    const QString keyId = keys.first().toObject().value("key_id").toString();
    const QJsonObject bundle = run(h.api->bundle(keyId));
    EXPECT_FALSE(bundle.value("endpoints").toArray().isEmpty());
    EXPECT_EQ(h.api->cachedBundle(keyId), bundle);
    EXPECT_FALSE(run(h.api->keyConfig(keyId)).isEmpty());

    const QJsonObject hello = run(h.api->hello("machine-1", {}, keyId, "host", "Debian 12"));
    EXPECT_FALSE(h.api->deviceSecret().isEmpty());
    EXPECT_EQ(h.api->sessionReport(keyId).value("secret"), h.api->deviceSecret());
    EXPECT_FALSE(run(h.api->subscriptions()).isEmpty());
    EXPECT_TRUE(run(h.api->inbox()).contains("announcements"));

    // A wrong password is the backend's own error, and leaves the app signed out.
    run(h.api->signOut());
    // A rejected login must come back as an ApiError carrying the backend's HTTP status, not the
    // "network" code used when no usable answer arrives.
    try {
        run(h.api->passwordLogin("demo@vostrel.test", "wrong"));
        FAIL() << "signed in with a wrong password";
    } catch (const ApiError& e) {
        EXPECT_NE(e.code(), "network");
        EXPECT_GE(e.status(), 400);
    }
    EXPECT_FALSE(h.api->signedIn());
}

TEST(DevBackend, PurchaseWithoutAccountSignsIn) {
    Backend backend;
    ASSERT_FALSE(backend.origin().isEmpty());
    ApiHarness h;
    h.open(backend.origin());
    const QJsonArray plans = run(h.api->catalog()).value("plans").toArray();
    ASSERT_FALSE(plans.isEmpty());
    const QJsonObject started =
        run(h.api->startPurchase("buyer-core@vostrel.test", plans.first().toObject().value("code").toString()));
    // Starting a purchase stores a claim. A pending status keeps it, and only the paid status
    // below removes it and signs the app in.
    ASSERT_TRUE(h.api->store().get("purchase_claim"));
    EXPECT_EQ(run(h.api->purchaseStatus()).value("status"), "pending");
    EXPECT_TRUE(h.api->store().get("purchase_claim"));

    // Posting to the payment URL plus /confirm settles the payment on the backend; the returned
    // page is printed if it lacks the status element.
    const QByteArray page = backend.fetch("POST", started.value("pay_url").toString() + "/confirm");
    ASSERT_TRUE(page.contains("id=status")) << page.toStdString();
    const QJsonObject settled = run(h.api->purchaseStatus());
    EXPECT_EQ(settled.value("status"), "paid");
    EXPECT_FALSE(h.api->store().get("purchase_claim"));
    EXPECT_TRUE(h.api->signedIn());
    EXPECT_FALSE(run(h.api->subscriptions()).isEmpty());
}

TEST(DevBackend, ConfigReleaseAndVerifiedDownload) {
    Backend backend;
    ASSERT_FALSE(backend.origin().isEmpty());
    ApiHarness h;
    h.open(backend.origin());
    const QJsonObject config = run(h.api->refreshConfig());
    // The release is chosen from the fetched config and checked against the release keys; the
    // devbackend's config is expected to offer build 43.
    const auto release = Release::newerThanUsAny(config, run(releaseKeys()));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->build, 43);
    QTemporaryDir dir;
    // Holds the last progress fraction reported, which must be exactly 1.0 when the download
    // finishes. The temporary directory receives the file and removes it afterwards.
    double last = 0;
    const QString file = run(Updater::download(*release, [&](double f) { last = f; },
                                               Updater::Options{.directory = dir.path()}));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_DOUBLE_EQ(last, 1.0);
}
