// The app's one client of the VPN backend: transport, session token and configuration.
#include "api.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

namespace vostrel {

namespace {

const QString kToken = QStringLiteral("token");
const QString kConfig = QStringLiteral("config");

// Failures of the connection itself, as opposed to an HTTP answer with an error status.
bool isTransportFailure(QNetworkReply::NetworkError e) {
    // Qt's codes 1 to 99 are connection failures and 101 to 104 are proxy failures, and these send
    // call on to the next base. Content errors, which Qt reports for HTTP error statuses, are left
    // out so those replies reach the status handling in call.
    return (e >= 1 && e <= 99) || (e >= 101 && e <= 104) || e == QNetworkReply::UnknownProxyError ||
           e == QNetworkReply::ProtocolUnknownError || e == QNetworkReply::ProtocolFailure;
}

// Lets a unique_ptr own a reply while handing its deletion to Qt's event loop through deleteLater.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Any JSON text, scalars included (QJsonDocument alone accepts only objects and arrays).
std::optional<QJsonValue> parseJson(const QByteArray& body, QString* error) {
    QJsonParseError parseError{};
    // The body is wrapped in brackets so a scalar parses too: 42 becomes [42], an array of one,
    // giving 42. A body of 1,2 becomes an array of two and is rejected.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + body + ']', &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                              : QStringLiteral("not one JSON value");
        return std::nullopt;
    }
    return doc.array().at(0);
}

// Stored text that is absent or not valid JSON gives nullopt; the parse error text is dropped.
std::optional<QJsonValue> parseStored(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    QString ignored;
    return parseJson(text->toUtf8(), &ignored);
}

}  // namespace

QString pathSegment(const QString& id) {
    // toPercentEncoding leaves dots alone, so a bare . or .. would act as a path step once the URL
    // is resolved; they become %2E or %2E%2E instead. Any other id is fully encoded, so a/b
    // becomes a%2Fb.
    if (id == u"." || id == u"..")
        return QString(id).replace(u'.', QStringLiteral("%2E"));
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

std::unique_ptr<Api> Api::open(Options options) { return std::unique_ptr<Api>(new Api(std::move(options))); }

Api::Api(Options options)
    : store_(Store::open(options.storeDir, std::move(options.vault))),
      http_(new QNetworkAccessManager(this)),
      defaultBase_(options.defaultBase),
      headerTimeout_(options.headerTimeout) {}

Api::~Api() = default;

std::optional<QString> Api::token() const { return store_->get(kToken); }

bool Api::signedIn() const { return !store_->value(kToken).isEmpty(); }

QCoro::Task<> Api::setToken(QString token) {
    // Captured before the write so a real change can be told apart from rewriting the same state.
    const bool before = signedIn();
    // Store's tasks start at once: memory already holds the new value when they return.
    QCoro::Task<> write;
    if (token.isEmpty())
        write = store_->remove(kToken);
    else
        write = store_->set(kToken, token);
    // Emitted before the disk write is awaited, so listeners already read the new state from
    // signedIn.
    if (signedIn() != before)
        Q_EMIT signedInChanged(signedIn());
    co_await std::move(write);
}

QJsonObject Api::config() const {
    const auto parsed = parseStored(store_->get(kConfig));
    return parsed ? parsed->toObject() : QJsonObject();
}

QStringList Api::bases() const {
    // The default base is always first. Strings from the cached config's api_bases follow in
    // order, with repeats and non-strings skipped. Example: default A and api_bases [A, B, 3] give
    // [A, B].
    QStringList list{defaultBase_};
    for (const QJsonValue& base : config().value(QStringLiteral("api_bases")).toArray())
        if (base.isString() && !list.contains(base.toString()))
            list.append(base.toString());
    return list;
}

QCoro::Task<QJsonObject> Api::refreshConfig() {
    const QJsonValue answer = co_await call(QStringLiteral("GET"), QStringLiteral("/api/cabinet/app/config/"), QByteArray(), CallFlag::noAuth);
    if (!answer.isObject())
        throw AnswerError("config: answer is not an object");
    const QJsonObject object = answer.toObject();
    // The store task is not awaited, so the object is returned once memory holds it, without
    // waiting for the write.
    store_->set(kConfig, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    co_return object;
}

QJsonArray Api::cachedList(const QString& name) const {
    const auto parsed = parseStored(store_->get(QStringLiteral("cache:") + name));
    return parsed && parsed->isArray() ? parsed->toArray() : QJsonArray();
}

std::optional<QJsonObject> Api::cachedBundle(const QString& keyId) const {
    const auto parsed = parseStored(store_->get(QStringLiteral("bundle:") + keyId));
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    return parsed->toObject();
}

QCoro::Task<> Api::signOut() {
    // Only cached lists and bundles go with the session; the config and every other key stay.
    for (const QString& key : store_->keys())
        if (key.startsWith(QStringLiteral("cache:")) || key.startsWith(QStringLiteral("bundle:")))
            store_->remove(key);
    co_await setToken(QString());
}

QCoro::Task<QJsonValue> Api::call(QString method, QString path, QByteArray body, CallFlags flags) {
    const bool auth = !flags.testFlag(CallFlag::noAuth);
    const bool raw = flags.testFlag(CallFlag::raw);
    QString lastFailure = QStringLiteral("no base URL");
    // Each base is tried in turn. A transport, timeout, token-store or decoding failure moves on
    // to the next base, while any answer that parses ends the loop by returning or throwing.
    for (const QString& base : bases()) {
        const QUrl url(base + path);
        if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty()) {
            lastFailure = QStringLiteral("invalid URL: ") + base + path;
            continue;
        }
        QNetworkRequest request(url);
        request.setRawHeader("Content-Type", "application/json");
        if (auth && signedIn())
            request.setRawHeader("Authorization", "Bearer " + store_->value(kToken).toUtf8());

        std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
        // A GET that carries a body goes through sendCustomRequest, since get() sends none.
        if (method == u"GET" && body.isEmpty())
            reply.reset(http_->get(request));
        else if (method == u"POST")
            reply.reset(http_->post(request, body));
        else
            reply.reset(http_->sendCustomRequest(request, method.toLatin1(), body));

        // The limit covers the status line and headers only; the body may take as long as it takes.
        bool timedOut = false;
        QTimer* limit = new QTimer(reply.get());
        limit->setSingleShot(true);
        // The flag lives in this coroutine frame and is read only after the reply has finished.
        // The timer is parented to the reply, so it is deleted with it.
        QObject::connect(limit, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
            timedOut = true;
            r->abort();
        });
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, limit, &QTimer::stop);
        limit->start(headerTimeout_);
        co_await reply.get();

        const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Checked before the error code, since the abort would otherwise be reported as a
        // cancelled operation.
        if (timedOut) {
            lastFailure = QStringLiteral("no answer from %1 within %2 ms").arg(base).arg(headerTimeout_.count());
            continue;
        }
        if (!statusAttr.isValid() || isTransportFailure(reply->error())) {
            lastFailure = reply->errorString();
            continue;
        }
        const int status = statusAttr.toInt();

        // A rotated token is stored even on an error status, before the body is read. If storing
        // it fails, the next base is tried.
        const QByteArray rotated = reply->rawHeader("x-cabinet-token");
        if (!rotated.isEmpty()) {
            try {
                const QString fresh = QString::fromUtf8(rotated);
                co_await setToken(fresh);
            } catch (const StoreError& e) {
                lastFailure = QString::fromUtf8(e.what());
                continue;
            }
        }

        const QByteArray answer = reply->readAll();
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(answer);
        if (decoder.hasError()) {
            lastFailure = QStringLiteral("answer from %1 is not valid UTF-8").arg(base);
            continue;
        }
        // Raw text is returned only for success; an error status still goes through JSON parsing
        // so its error code can be read.
        if (raw && status < 400)
            co_return QJsonValue(text);

        QJsonValue parsed = QJsonValue::Null;
        // An empty body stays null. A successful empty answer returns null, and an empty error
        // answer maps to http_ plus the status.
        if (!answer.isEmpty()) {
            QString error;
            const auto value = parseJson(answer, &error);
            if (!value) {
                lastFailure = QStringLiteral("answer from %1 (status %2) is not JSON: %3").arg(base).arg(status).arg(error);
                continue;
            }
            parsed = *value;
        }

        // Only an authenticated call clears the token on 401; a noAuth call falls through to the
        // usual mapping below.
        if (status == 401 && auth) {
            try {
                co_await setToken(QString());
            } catch (const StoreError&) {
                // Already signed out in memory; the store has logged why the disk lags behind.
            }
            throw ApiError(QStringLiteral("unauthorized"), 401, QString());
        }
        if (status < 400)
            co_return parsed;
        const QJsonObject object = parsed.toObject();
        const QJsonValue code = object.value(QStringLiteral("error"));
        const QJsonValue message = object.value(QStringLiteral("message"));
        // The code is the answer's error text, or else http_ and the status. For example, a 503
        // with a non-object body gives http_503 and an empty message.
        throw ApiError(code.isString() ? code.toString() : QStringLiteral("http_") + QString::number(status), status,
                       message.isString() ? message.toString() : QString());
    }
    // Reached only when every base failed without a usable answer; status 0 marks a network
    // failure, and the message is the last base's reason.
    throw ApiError(QStringLiteral("network"), 0, lastFailure);
}

}  // namespace vostrel
