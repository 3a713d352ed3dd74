// The app's one client of the VPN backend: transport, session token, configuration, every operation.
#pragma once

#include "apierror.h"
#include "buildinfo.h"
#include "store.h"
#include "platform/vault.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace vostrel {

// An answer that lacks a member the operation relies on (not an ApiError: the backend broke its contract).
class AnswerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ApiOptions {
    QString defaultBase = kDefaultBaseUrl;  // the built-in base URL, always tried first
    QString storeDir = Store::defaultDir();
    std::unique_ptr<CredentialVault> vault;  // null: the platform's own
    std::chrono::milliseconds headerTimeout{15000};
};

class Api : public QObject {
    Q_OBJECT

public:
    using Options = ApiOptions;

    // Opens the store and the HTTP client. Throws StoreError when the store cannot be opened.
    static std::unique_ptr<Api> open(Options options);
    static std::unique_ptr<Api> open() { return open(Options{}); }
    ~Api() override;

    Store& store() { return *store_; }

    // Session and configuration.
    std::optional<QString> token() const;
    bool signedIn() const;
    QJsonObject config() const;
    QStringList bases() const;
    QCoro::Task<QJsonObject> refreshConfig();
    QJsonArray cachedList(const QString& name) const;
    std::optional<QJsonObject> cachedBundle(const QString& keyId) const;
    QCoro::Task<> signOut();

    // Device registration and session data.
    QString installId();
    QString deviceSecret() const;
    QCoro::Task<QJsonObject> hello(QString deviceId, QJsonObject extra, QString keyId, QString model,
                                   QString osVersion);
    QMap<QString, QString> sessionReport(const QString& keyId);

    // Account and sign-in.
    QCoro::Task<> requestCode(QString email, bool recovery = false);
    QCoro::Task<bool> verifyCode(QString email, QString code, bool recovery = false);
    QCoro::Task<> passwordLogin(QString email, QString password);
    QCoro::Task<> setPassword(QString email, QString password);
    QCoro::Task<QJsonObject> me();

    // Invites and gifts.
    QString pendingInvite() const;
    QCoro::Task<> setPendingInvite(QString code);
    QCoro::Task<QString> inviteMatch();
    QCoro::Task<QJsonObject> claimInvite(QString code);
    QCoro::Task<QJsonObject> activateGift();

    // Keys and connection.
    QCoro::Task<QJsonArray> keys();
    QCoro::Task<QJsonObject> bundle(QString keyId);
    QCoro::Task<QString> keyConfig(QString keyId);
    QCoro::Task<QJsonObject> setScope(QString keyId, bool enabled, QStringList services);
    QCoro::Task<QJsonObject> setYoutube(QString keyId, bool enabled);
    QCoro::Task<QJsonObject> setExitCountry(QString keyId, QString code);
    QCoro::Task<QJsonObject> setRoutingMode(QString keyId, QString mode);
    QCoro::Task<QJsonObject> setProtocol(QString keyId, QString protocol);

    // Subscriptions, plans and payment.
    QCoro::Task<QJsonArray> subscriptions();
    QCoro::Task<QJsonArray> plans();
    QCoro::Task<QJsonObject> bonus();
    QCoro::Task<QString> checkout(QString planCode, QString subscriptionId, bool useBonus);
    QCoro::Task<> disableAutoRenew(QString subscriptionId);
    QCoro::Task<QJsonObject> catalog();
    QCoro::Task<QJsonObject> startPurchase(QString email, QString planCode);
    QCoro::Task<QJsonObject> purchaseStatus();

    // Messages and referrals.
    QCoro::Task<QJsonObject> inbox();
    QCoro::Task<> markAnnouncementRead(QString announcementId);
    QCoro::Task<> markThreadRead(QString threadId);
    QCoro::Task<> replyInThread(QString threadId, QString text);
    QCoro::Task<QString> writeToSupport(QString text);
    QCoro::Task<QJsonObject> referrals();

Q_SIGNALS:
    // Emitted whenever a token write flips signedIn (sign-in, 401, signOut).
    void signedInChanged(bool signedIn);

protected:
    enum class CallFlag { noAuth = 1, raw = 2 };
    using CallFlags = QFlags<CallFlag>;

    explicit Api(Options options);

    // One backend request with base fallback, token rotation and error mapping. body is JSON text
    // ("" = none). The result is the parsed answer (null for an empty body), or with raw the
    // answer's text as a JSON string. (Arguments are plain values on purpose: GCC 12 destroys
    // braced temporaries inside a co_await operand twice.)
    QCoro::Task<QJsonValue> call(QString method, QString path, QByteArray body = {}, CallFlags flags = {});

    // A non-empty token is stored, "" removes it; completes when written.
    QCoro::Task<> setToken(QString token);

private:
    QCoro::Task<QJsonObject> solvedAltcha();
    QCoro::Task<QJsonObject> keyAction(QString keyId, QString action, QByteArray body);
    QCoro::Task<QJsonArray> fetchList(QString path, QString member, QString cacheName);

    std::unique_ptr<Store> store_;
    QNetworkAccessManager* http_;
    QString defaultBase_;
    std::chrono::milliseconds headerTimeout_;
};

// An identifier as one URL path segment: a "/" or "?" inside it cannot leave the segment.
QString pathSegment(const QString& id);

}  // namespace vostrel
