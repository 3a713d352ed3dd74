// App updates: the release for this platform, its download with a digest check, and the installer start.
#include "update.h"

#include "buildinfo.h"
#include "format.h"
#include "platform/installer.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTimer>
#include <cmath>

namespace vostrel {

namespace {

// Deletion goes through deleteLater, deferring it to the event loop instead of doing it at scope
// exit.
struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Truncates toward zero; a missing or non-numeric value reads as 0.
qint64 wholeNumber(const QJsonValue& value) { return static_cast<qint64>(std::trunc(value.toDouble())); }

}  // namespace

std::optional<Release> Release::newerThanUsAny(const QJsonObject& config, const QStringList& keys) {
    const QJsonObject releases = config.value(QStringLiteral("releases")).toObject();
    // The first key whose release entry is an object decides; later keys are not tried even when
    // that entry offers no update.
    for (const QString& key : keys)
        if (releases.value(key).isObject())
            return newerThanUs(config, key);
    return std::nullopt;
}

std::optional<Release> Release::newerThanUs(const QJsonObject& config, const QString& key) {
    const QJsonValue platform = config.value(QStringLiteral("releases")).toObject().value(key);
    const QJsonValue latestValue = platform.toObject().value(QStringLiteral("latest"));
    // A missing platform entry or "latest" object means no release.
    if (!platform.isObject() || !latestValue.isObject())
        return std::nullopt;
    const QJsonObject latest = latestValue.toObject();
    const qint64 build = wholeNumber(latest.value(QStringLiteral("build")));
    const QString url = latest.value(QStringLiteral("url")).toString();
    const QString sha256 = latest.value(QStringLiteral("sha256")).toString();
    // Rejected are a build not above kBuildNumber, an empty url, or a digest that is not 64
    // characters, which only the "ios" key may lack.
    if (build <= kBuildNumber || url.isEmpty() || (sha256.size() != 64 && key != u"ios"))
        return std::nullopt;

    Release release;
    const QJsonValue version = latest.value(QStringLiteral("version"));
    // Without a "version" member the build number is shown instead, e.g. build 412 gives "412".
    release.version = version.isUndefined() || version.isNull() ? QString::number(build) : jsonText(version);
    release.build = build;
    release.url = url;
    // Lower case, to match the lower-case hex that download compares against.
    release.sha256 = sha256.toLower();
    release.size = wholeNumber(latest.value(QStringLiteral("size")));
    release.notes = jsonText(latest.value(QStringLiteral("notes")));
    // The update is required when the platform's "min_build" is above this build; a missing
    // min_build reads as 0 and never requires it.
    release.required = wholeNumber(platform.toObject().value(QStringLiteral("min_build"))) > kBuildNumber;
    return release;
}

QCoro::Task<QStringList> releaseKeys() {
#ifdef _WIN32
    co_return QStringList{QStringLiteral("windows")};
#else
    co_return QStringList{QStringLiteral("linux")};
#endif
}

QString platformLabelFor(const QString& key) {
    if (key == u"windows") return QStringLiteral("Windows");
    if (key == u"ios") return QStringLiteral("iOS");
    if (key == u"macos") return QStringLiteral("macOS");
    if (key == u"linux") return QStringLiteral("Linux");
    // Any key not listed above, unknown ones included, is labelled Android.
    return QStringLiteral("Android");
}

QString platformLabel() {
#ifdef _WIN32
    return platformLabelFor(QStringLiteral("windows"));
#else
    return platformLabelFor(QStringLiteral("linux"));
#endif
}

QString Updater::downloadDirectory() {
#ifdef _WIN32
    // Windows uses the system temp directory; other platforms use a "Vostrel" folder in the user's
    // cache location.
    return QDir::tempPath();
#else
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).filePath(QStringLiteral("Vostrel"));
#endif
}

QCoro::Task<QString> Updater::download(Release release, std::function<void(double)> progress, Options options) {
    const QString dir = options.directory.isEmpty() ? downloadDirectory() : options.directory;
    if (!QDir().mkpath(dir))
        throw UpdateError(QStringLiteral("не удалось создать папку ") + dir);
    // The file name carries the build, e.g. build 412 gives vostrel-412.exe, so a download of
    // another build goes to another file.
    const QString target = QDir(dir).filePath(QStringLiteral("vostrel-%1.exe").arg(release.build));

    std::unique_ptr<QNetworkAccessManager, LaterDeleter> http(new QNetworkAccessManager);
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(http->get(QNetworkRequest(QUrl(release.url))));
    QNetworkReply* r = reply.get();

    QFile file(target);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    QString failure;
    int status = 0;
    qint64 expected = 0;
    qint64 received = 0;
    bool headersSeen = false;

    // Both timers are children of the reply and die with it; headerLimit bounds the wait for the
    // final status, stallLimit the gap between pieces.
    QTimer* headerLimit = new QTimer(r);
    headerLimit->setSingleShot(true);
    QTimer* stallLimit = new QTimer(r);
    stallLimit->setSingleShot(true);
    auto failWith = [&failure, r](const QString& text) {
        if (failure.isEmpty())
            failure = text;
        // Not from inside the reply's own signal: Qt would report the reply's error twice.
        QMetaObject::invokeMethod(r, [r] { if (r->isRunning()) r->abort(); }, Qt::QueuedConnection);
    };
    QObject::connect(headerLimit, &QTimer::timeout, r, [&] {
        // The limit is shown in seconds, e.g. 15000 ms gives "15".
        failWith(QStringLiteral("сервер не ответил за %1 с").arg(options.headerTimeout.count() / 1000.0));
    });
    QObject::connect(stallLimit, &QTimer::timeout, r, [&] {
        failWith(QStringLiteral("загрузка остановилась: нет данных %1 с").arg(options.stallLimit.count() / 1000.0));
    });
    auto onHeaders = [&] {
        // Runs on metaDataChanged and again before every piece; it waits until a status is known,
        // and once headers are accepted it does nothing more.
        if (headersSeen || !r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return;
        status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400 && r->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
            return;  // followed by the client; the final answer is what counts
        headersSeen = true;
        headerLimit->stop();
        if (status != 200) {
            failWith(QStringLiteral("сервер ответил ") + QString::number(status));
            return;
        }
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        // Progress is measured against Content-Length, or the release's announced size when the
        // server sends none.
        expected = length.isValid() ? length.toLongLong() : release.size;
        // The target is opened and truncated only after a 200, so a failed answer leaves any
        // existing file untouched.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            failWith(file.errorString());
            return;
        }
        // The stall timer starts only once data may flow, and every piece restarts it.
        stallLimit->start(options.stallLimit);
    };
    auto onPiece = [&] {
        onHeaders();
        // Pieces are dropped after a failure, or while no 200 answer has opened the file.
        if (!failure.isEmpty() || !file.isOpen())
            return;
        const QByteArray piece = r->readAll();
        if (piece.isEmpty())
            return;
        if (file.write(piece) != piece.size()) {
            failWith(file.errorString());
            return;
        }
        digest.addData(piece);
        received += piece.size();
        if (expected > 0 && progress)
            progress(static_cast<double>(received) / static_cast<double>(expected));
        stallLimit->start(options.stallLimit);
    };
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, onHeaders);
    QObject::connect(r, &QIODevice::readyRead, r, onPiece);
    headerLimit->start(options.headerTimeout);
    // Waits until the reply finishes, whether normally, with an error or by the abort that
    // failWith queues.
    co_await r;
    headerLimit->stop();
    stallLimit->stop();
    // Drains bytes that arrived together with the finish and were not yet read.
    onPiece();

    // A network error after a 200, such as a cut transfer, fails the download; for other statuses
    // failWith has already set the text.
    if (failure.isEmpty() && r->error() != QNetworkReply::NoError && status == 200)
        failure = r->errorString();
    // No accepted headers at all, e.g. a connection that never opened, also fails with the reply's
    // own error text.
    if (failure.isEmpty() && !headersSeen)
        failure = r->errorString();
    // Closed before the digest check, so the whole file is on disk when it is kept or removed.
    file.close();
    if (!failure.isEmpty())
        throw UpdateError(failure);
    // The digest covers exactly the bytes written; on mismatch the file is deleted before
    // throwing.
    if (QString::fromLatin1(digest.result().toHex()) != release.sha256) {
        QFile::remove(target);
        throw UpdateError(QStringLiteral("файл повреждён (контрольная сумма не совпала)"));
    }
    co_return target;
}

void Updater::install(const QString& file, std::function<void(int)> quit) {
    // startInstaller returns error text, empty on success.
    const QString error = startInstaller(file);
    if (!error.isEmpty())
        throw UpdateError(error);
    // The quit callback, when given, takes the place of QCoreApplication::exit and receives exit
    // code 0.
    if (quit)
        quit(0);
    else
        QCoreApplication::exit(0);
}

}  // namespace vostrel
