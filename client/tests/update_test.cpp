// Tests of app updates: choosing the release, downloading with progress and digest check, installing.
#include "stubserver.h"
#include "testutil.h"
#include "update.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;
using namespace std::chrono_literals;

namespace {

// Parses the text as JSON and returns its object; text that is not a JSON object yields an empty
// object, which the "no releases" case relies on.
QJsonObject doc(const QByteArray& text) { return QJsonDocument::fromJson(text).object(); }

// Sixty-four lowercase hex characters, the length of a SHA-256 digest in hex. The cases below
// accept it, while "abc" is refused on every platform except ios.
const QByteArray kDigest(64, 'a');

}  // namespace

// Each case pairs a config with a platform key and says whether newerThanUs offers a release. The
// build number of this binary is taken as 42 here: build 42 is not offered and 43 is. An empty url
// is refused, and so is a digest that is not 64 characters long.
TEST(Release, NewerThanUs) {
    const QByteArray upper = QByteArray(64, 'A');
    const struct {
        const char* name;
        QByteArray config;
        const char* key;
        bool offered;
    } cases[] = {
        {"newer", R"({"releases":{"linux":{"latest":{"build":43,"url":"u","sha256":")" + kDigest + R"("}}}})", "linux", true},
        {"same build", R"({"releases":{"linux":{"latest":{"build":42,"url":"u","sha256":")" + kDigest + R"("}}}})", "linux", false},
        {"no url", R"({"releases":{"linux":{"latest":{"build":43,"url":"","sha256":")" + kDigest + R"("}}}})", "linux", false},
        {"short digest", R"({"releases":{"linux":{"latest":{"build":43,"url":"u","sha256":"abc"}}}})", "linux", false},
        {"ios takes any digest", R"({"releases":{"ios":{"latest":{"build":43,"url":"u","sha256":"abc"}}}})", "ios", true},
        {"no latest", R"({"releases":{"linux":{"min_build":50}}})", "linux", false},
        {"no releases", R"({})", "linux", false},
        {"other platform only", R"({"releases":{"windows":{"latest":{"build":43,"url":"u","sha256":")" + kDigest + R"("}}}})", "linux", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Release::newerThanUs(doc(c.config), c.key).has_value(), c.offered) << c.name;

    // The fractional build 43.9 comes back as 43. With no version string, the version is the build
    // number as text. A min_build of 43 at the platform level marks the release as required.
    const auto r = Release::newerThanUs(
        doc(R"({"releases":{"windows":{"min_build":43,"latest":{"build":43.9,"url":"https://x/a.exe","sha256":")" + upper +
            R"(","size":1000,"notes":"Исправления"}}}})"),
        "windows");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, "43");
    EXPECT_EQ(r->build, 43);
    EXPECT_EQ(r->sha256, QString(kDigest));
    EXPECT_EQ(r->size, 1000);
    EXPECT_EQ(r->notes, "Исправления");
    EXPECT_TRUE(r->required);

    // An explicit version string is used instead of the build number; a missing size and missing
    // notes come back as 0 and an empty string.
    const auto notRequired = Release::newerThanUs(
        doc(R"({"releases":{"linux":{"latest":{"version":"0.2.0","build":44,"min_build":99,"url":"u","sha256":")" +
            kDigest + R"("}}}})"),
        "linux");
    ASSERT_TRUE(notRequired);
    EXPECT_EQ(notRequired->version, "0.2.0");
    EXPECT_FALSE(notRequired->required);  // min_build inside "latest" does not count
    EXPECT_EQ(notRequired->size, 0);
    EXPECT_EQ(notRequired->notes, "");
}

// Keys are tried in the listed order, and the first key present under releases decides. With
// {"a","b"}, a is present but offers nothing (no url), so b is never reached. With {"x","b","a"},
// the absent x is skipped and b's build 50 wins. A releases value that is not an object offers
// nothing.
TEST(Release, NewerThanUsAnyStopsAtTheFirstListedKey) {
    const QJsonObject config = doc(R"({"releases":{"a":{"latest":{"build":1}},"b":{"latest":{"build":50,"url":"u","sha256":")" +
                                   kDigest + R"("}}}})");
    EXPECT_FALSE(Release::newerThanUsAny(config, {"a", "b"}));
    EXPECT_EQ(Release::newerThanUsAny(config, {"x", "b", "a"})->build, 50);
    EXPECT_FALSE(Release::newerThanUsAny(config, {"x"}));
    EXPECT_FALSE(Release::newerThanUsAny(doc(R"({"releases":[1]})"), {"a"}));
}

// On the Linux test host, releaseKeys yields only "linux". platformLabelFor maps each known key,
// and an empty key falls back to "Android".
TEST(Release, PlatformKeysAndLabels) {
    EXPECT_EQ(run(releaseKeys()), QStringList{"linux"});
    EXPECT_EQ(platformLabel(), "Linux");
    const struct {
        const char* key;
        const char* label;
    } cases[] = {{"windows", "Windows"}, {"ios", "iOS"}, {"macos", "macOS"}, {"linux", "Linux"}, {"android", "Android"},
                 {"", "Android"}};
    for (const auto& c : cases)
        EXPECT_EQ(platformLabelFor(c.key), c.label);
}

namespace {

// Fixture for one download: a temporary target folder, a stub origin, and every progress fraction
// reported. Both time limits are generous, so only the failure test trips them after shortening
// them.
struct Download {
    QTemporaryDir dir;
    StubServer server;
    QList<double> progress;
    Updater::Options options{.headerTimeout = 30s, .stallLimit = 30s};

    Download() { options.directory = dir.path(); }

    // Builds a release that points at the stub's /setup.exe and carries the real SHA-256 of the
    // content; a size of 0 means no expected size is known.
    Release release(const QByteArray& content, qint64 size = 0) {
        Release r;
        r.build = 43;
        r.url = server.origin() + "/setup.exe";
        r.sha256 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        r.size = size;
        return r;
    }
    // Runs the download to its end. The callback records each fraction, and run rethrows any
    // failure here.
    QString fetch(const Release& r) {
        return run(Updater::download(r, [this](double f) { progress.append(f); }, options));
    }
    // Returns the UpdateError text, or "no failure" when the download succeeded; exceptions of any
    // other type pass on to the test.
    QString failure(const Release& r) {
        try {
            fetch(r);
        } catch (const UpdateError& e) {
            return e.message();
        }
        return "no failure";
    }
};

}  // namespace

// The 300003 bytes arrive in 4 pieces with 30 ms pauses, so several fractions get reported. The
// file must be named vostrel-<build>.exe inside the options' folder and hold exactly the bytes
// served. The fractions end at 1.0 and never go down.
TEST(Updater, DownloadWithProgressAndDigest) {
    Download d;
    const QByteArray content = QByteArray(300000, 'x') + "end";
    d.server.route("GET", "/setup.exe", StubReply{.status = 200, .body = content, .pieces = 4, .piecePause = 30ms});
    const QString file = d.fetch(d.release(content));
    EXPECT_EQ(file, QDir(d.dir.path()).filePath("vostrel-43.exe"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), content);
    ASSERT_FALSE(d.progress.isEmpty());
    EXPECT_DOUBLE_EQ(d.progress.last(), 1.0);
    EXPECT_TRUE(std::is_sorted(d.progress.begin(), d.progress.end()));
}

// The server sends no Content-Length, so the only yardstick is the release size. With 0 there is
// nothing to report. With 2500 and 5000 bytes received, the last fraction is 5000/2500 = 2.0.
TEST(Updater, ProgressWithoutAnnouncedLength) {
    Download d;
    const QByteArray content(5000, 'y');
    d.server.route("GET", "/setup.exe", StubReply{.status = 200, .body = content, .announceLength = false});
    d.fetch(d.release(content, 0));
    EXPECT_TRUE(d.progress.isEmpty());  // nothing to measure against

    d.fetch(d.release(content, 2500));
    ASSERT_FALSE(d.progress.isEmpty());
    EXPECT_DOUBLE_EQ(d.progress.last(), 2.0);  // longer than announced: the fraction passes 1
}

// One-second limits let the 4 s delays below trip them. Each route call sets the answer used by
// the next download.
TEST(Updater, DownloadFailures) {
    Download d;
    d.options.headerTimeout = 1s;
    d.options.stallLimit = 1s;
    const QByteArray content(1000, 'z');
    const QString target = QDir(d.dir.path()).filePath("vostrel-43.exe");

    d.server.route("GET", "/setup.exe", StubReply{.status = 200, .body = content});
    // The bytes arrive intact but the digest differs. The download fails, and no file is left at
    // the target path.
    Release wrong = d.release(content);
    wrong.sha256 = QString(kDigest);
    EXPECT_EQ(d.failure(wrong), "файл повреждён (контрольная сумма не совпала)");
    EXPECT_FALSE(QFile::exists(target));

    d.server.route("GET", "/setup.exe", StubReply::json(404, "{}"));
    EXPECT_EQ(d.failure(d.release(content)), "сервер ответил 404");

    // The response head comes 4 s late, past the 1 s headerTimeout.
    d.server.route("GET", "/setup.exe", StubReply{.status = 200, .body = content, .delay = 4s});
    EXPECT_TRUE(d.failure(d.release(content)).startsWith("сервер не ответил"));

    // The second piece comes 4 s after the first, past the 1 s stallLimit.
    d.server.route("GET", "/setup.exe", StubReply{.status = 200, .body = content, .pieces = 2, .piecePause = 4s});
    EXPECT_TRUE(d.failure(d.release(content)).startsWith("загрузка остановилась"));

    // A refused connection must fail too; only the fact of failure is checked, not its wording.
    Release nowhere = d.release(content);
    nowhere.url = StubServer::refusedOrigin() + "/setup.exe";
    EXPECT_NE(d.failure(nowhere), "no failure");
}

// The "installer" is a shell script with an .exe name. install must start it detached and report
// exit code 0 to the quit callback, and the script's marker file must then appear within
// waitUntil's 10 s default. A missing file throws UpdateError before the callback is ever called.
TEST(Updater, InstallStartsTheFileDetachedThenQuits) {
    QTemporaryDir dir;
    const QString marker = dir.filePath("ran");
    const QString installer = dir.filePath("vostrel-43.exe");
    {
        QFile f(installer);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\necho started > '%1'\n").arg(marker).toUtf8());
    }
    int exitCode = -1;
    Updater::install(installer, [&](int code) { exitCode = code; });
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(marker); }));

    exitCode = -1;
    EXPECT_THROW(Updater::install(dir.filePath("missing.exe"), [&](int code) { exitCode = code; }), UpdateError);
    EXPECT_EQ(exitCode, -1);
}
