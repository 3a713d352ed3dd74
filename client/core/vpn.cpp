// The app's client of the control service's local API: state, traffic, connect, disconnect, autoconnect.
#include "vpn.h"

#include "jsonbody.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>
#include <cmath>

namespace vostrel {

namespace {

// Replies finish inside their own signal; they and their client go away once that has returned.
struct LaterDeleter {
    // Deleting a reply inside its own finished signal is not allowed in Qt, so the owner's
    // unique_ptr only schedules deletion; the object is destroyed once control is back in the
    // event loop.
    void operator()(QObject* object) const { object->deleteLater(); }
};

// The token is read from disk on every call, so a token the service rewrites takes effect without
// restarting the app. A file that cannot be opened or is not valid UTF-8 throws VpnError before
// any request is sent.
QString readToken() {
    QFile file(Vpn::tokenPath());
    if (!file.open(QIODevice::ReadOnly))
        throw VpnError(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()).toStdString());
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString token = decoder(file.readAll());
    if (decoder.hasError())
        throw VpnError(QStringLiteral("%1 is not UTF-8 text").arg(file.fileName()).toStdString());
    // Trimming drops surrounding whitespace such as a trailing newline, so a file holding "abc\n"
    // gives "abc".
    return token.trimmed();
}

// A number member as a whole number (fractions cut off); absent is 0, another type throws.
qint64 wholeNumber(const QJsonObject& object, const QString& name) {
    const QJsonValue value = object.value(name);
    if (value.isUndefined())
        return 0;
    if (!value.isDouble())
        throw VpnError(QStringLiteral("stats: %1 is not a number").arg(name).toStdString());
    // Qt keeps every JSON number as a double; trunc cuts toward zero, so 12.9 gives 12 and -3.7
    // gives -3.
    return static_cast<qint64>(std::trunc(value.toDouble()));
}

}  // namespace

QString Vpn::tokenPath() {
    // An unset variable and one set to empty text both take the built-in default below.
    QString programData = qEnvironmentVariable("ProgramData");
    if (programData.isEmpty()) {
#ifdef _WIN32
        programData = QStringLiteral("C:\\ProgramData");
#else
        programData = QStringLiteral("/var/lib");
#endif
    }
    return QDir(programData).filePath(QStringLiteral("Vostrel/token"));
}

std::chrono::milliseconds Vpn::connectLimit(const QJsonObject& bundle, std::chrono::milliseconds perTry) {
    const QJsonValue endpoints = bundle.value(QStringLiteral("endpoints"));
    // If "endpoints" is absent, one try is counted. If it is present but not an array, toArray()
    // is empty and the count is 0. For example, 3 endpoints at 5000 ms per try give 3 × 5000 +
    // 30000 = 45000 ms, and an empty array gives 30000 ms.
    const qint64 count = endpoints.isUndefined() ? 1 : endpoints.toArray().size();
    return std::chrono::milliseconds(count * perTry.count() + 30000);
}

VpnStats VpnStats::from(const QJsonObject& answer) {
    VpnStats stats;
    const qint64 since = wholeNumber(answer, QStringLiteral("since"));
    stats.rx = wholeNumber(answer, QStringLiteral("rx"));
    stats.tx = wholeNumber(answer, QStringLiteral("tx"));
    // "since" is read as milliseconds since the epoch; 0, a negative value or an absent member
    // leaves since empty.
    if (since >= 1)
        stats.since = QDateTime::fromMSecsSinceEpoch(since).toLocalTime();
    const QJsonValue via = answer.value(QStringLiteral("via"));
    // An absent "via" becomes empty text. A JSON null or any other non-string type throws.
    if (!via.isUndefined() && !via.isString())
        throw VpnError("stats: via is not text");
    stats.via = via.toString();
    return stats;
}

QCoro::Task<QJsonObject> Vpn::call(QString method, QString path, QByteArray body, std::chrono::milliseconds timeout) {
    // A client of its own per call: nothing (connections included) outlives the call.
    QNetworkRequest request(QUrl(options_.origin + path));
    // readToken can throw here, before the manager or the reply exist.
    request.setRawHeader("X-VR-Token", readToken().toUtf8());
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    std::unique_ptr<QNetworkAccessManager, LaterDeleter> http(new QNetworkAccessManager);
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(
        http->sendCustomRequest(request, method.toLatin1(), body));

    bool timedOut = false;
    QTimer* limit = new QTimer(reply.get());
    limit->setSingleShot(true);
    // The timer is a child of the reply, so it is destroyed with the reply. The flag lets the code
    // after co_await tell a deadline abort apart from any other failure.
    QObject::connect(limit, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });
    // The limit only covers waiting for the response headers; once metadata arrives, a slow body
    // is not cut off.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, limit, &QTimer::stop);
    // A zero or negative timeout falls back to options_.callTimeout.
    limit->start(timeout.count() > 0 ? timeout : options_.callTimeout);
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Checked first because an aborted reply usually has no status, and this message is more
    // useful than the abort's error text.
    if (timedOut)
        throw VpnError(QStringLiteral("%1 %2: no answer in time").arg(method, path).toStdString());
    // Qt's error codes 1–99 are connection-level failures. Content errors such as 404 lie above
    // that range and are left to the status check below, so the service's own error text can be
    // reported.
    if (!status.isValid() || (reply->error() >= 1 && reply->error() <= 99))
        throw VpnError(reply->errorString().toStdString());

    const QByteArray bytes = reply->readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoded text is discarded; this pass only checks that the bytes are valid UTF-8.
    decoder(bytes);
    if (decoder.hasError())
        throw VpnError(QStringLiteral("%1: answer is not UTF-8").arg(path).toStdString());
    QJsonObject object;
    // An empty body, as an answer with no content would have, yields an empty object rather than a
    // parse error.
    if (!bytes.isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        if (!doc.isObject())
            throw VpnError(QStringLiteral("%1: answer is not a JSON object (status %2)")
                               .arg(path)
                               .arg(status.toInt())
                               .toStdString());
        object = doc.object();
    }
    if (status.toInt() >= 400) {
        const QJsonValue error = object.value(QStringLiteral("error"));
        // If "error" is missing the message is, for example, "HTTP 503". If it is present but not
        // a string, toString() gives empty text.
        throw VpnError((error.isUndefined() ? QStringLiteral("HTTP ") + QString::number(status.toInt())
                                            : error.toString())
                           .toStdString());
    }
    co_return object;
}

QCoro::Task<VpnState> Vpn::state() {
    try {
        // Any other state text, including an absent member, falls through to off.
        const QString text = (co_await call(QStringLiteral("GET"), QStringLiteral("/state"))).value(QStringLiteral("state")).toString();
        if (text == u"on")
            co_return VpnState::on;
        if (text == u"connecting")
            co_return VpnState::connecting;
        if (text == u"error")
            co_return VpnState::error;
    } catch (const std::exception&) {
        // The service cannot be asked: for the app that is the same as no tunnel.
    }
    co_return VpnState::off;
}

QCoro::AsyncGenerator<VpnState> Vpn::changes() {
    // Starts empty, so the first state polled is always yielded.
    std::optional<VpnState> last;
    for (;;) {
        co_await QCoro::sleepFor(options_.pollInterval);
        // state() catches every failure itself, so the loop is never ended by an error.
        VpnState current = co_await state();
        if (current != last) {
            last = current;
            co_yield current;
        }
    }
}

QCoro::Task<VpnStats> Vpn::stats() {
    try {
        // Any failure, a wrong member type included, gives zero counters, no since and an empty
        // via.
        co_return VpnStats::from(co_await call(QStringLiteral("GET"), QStringLiteral("/stats")));
    } catch (const std::exception&) {
    }
    co_return VpnStats{};
}

QCoro::Task<QString> Vpn::connect(QJsonObject bundle, QMap<QString, QString> report, std::chrono::milliseconds perTry) {
    // The report's values are sent as JSON strings under their map keys.
    QJsonObject reportObject;
    for (auto it = report.cbegin(); it != report.cend(); ++it)
        reportObject.insert(it.key(), it.value());
    JsonBody body;
    body.add(QStringLiteral("bundle"), bundle)
        .add(QStringLiteral("try_ms"), static_cast<qint64>(perTry.count()))
        .add(QStringLiteral("report"), reportObject);
    // Unlike state() and stats(), failures are not caught here and reach the caller as exceptions.
    // The deadline grows with the number of endpoints in the bundle.
    const QJsonObject answer =
        co_await call(QStringLiteral("POST"), QStringLiteral("/connect"), body.text(), connectLimit(bundle, perTry));
    // An answer without a string "via" gives empty text.
    co_return answer.value(QStringLiteral("via")).toString();
}

// Errors propagate to the caller.
QCoro::Task<> Vpn::disconnect() { co_await call(QStringLiteral("POST"), QStringLiteral("/disconnect")); }

QCoro::Task<bool> Vpn::autoconnect() {
    try {
        // Only a JSON boolean true counts; the string "true", the number 1 or a missing member
        // give false.
        co_return (co_await call(QStringLiteral("GET"), QStringLiteral("/settings"))).value(QStringLiteral("autoconnect")) ==
            QJsonValue(true);
    } catch (const std::exception&) {
    }
    co_return false;
}

QCoro::Task<> Vpn::setAutoconnect(bool on) {
    JsonBody body;
    body.add(QStringLiteral("autoconnect"), on);
    // Errors propagate, so the caller learns when the setting was not stored.
    co_await call(QStringLiteral("POST"), QStringLiteral("/settings"), body.text());
}

}  // namespace vostrel
