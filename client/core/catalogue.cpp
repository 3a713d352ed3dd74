// Every backend operation of the app: paths, bodies in their fixed member order, results, effects.
#include "api.h"
#include "jsonbody.h"

#include <QJsonDocument>

namespace vostrel {

namespace {

const QString GET = QStringLiteral("GET");
const QString POST = QStringLiteral("POST");
// Store key of a pending purchase. startPurchase writes it; purchaseStatus reads it and removes it
// on a 404 or once the status is no longer pending.
const QString kPurchaseClaim = QStringLiteral("purchase_claim");

// operation only names the call in the AnswerError text.
QJsonObject answerObject(const QJsonValue& answer, const char* operation) {
    if (!answer.isObject())
        throw AnswerError(std::string(operation) + ": answer is not an object");
    return answer.toObject();
}

// The member's type must match exactly. A missing member has type Undefined and fails too, as does
// any member of a non-object answer.
QJsonValue requireMember(const QJsonValue& answer, const QString& name, QJsonValue::Type type) {
    const QJsonValue member = answer.toObject().value(name);
    if (member.type() != type)
        throw AnswerError(QStringLiteral("answer lacks member %1").arg(name).toStdString());
    return member;
}

// Callers pass an array or an object; any other value would be written as {}.
QString compactText(const QJsonValue& value) {
    return QString::fromUtf8(value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                             : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

}  // namespace

QCoro::Task<> Api::requestCode(QString email, bool recovery) {
    // The challenge is solved before the body is built. If fetching it fails with an ApiError,
    // solvedAltcha gives an empty object and the body goes out without an altcha member.
    const QJsonObject altcha = co_await solvedAltcha();
    JsonBody body;
    body.add(QStringLiteral("email"), email);
    // recovery is sent only when true, so a plain request carries just email and then the altcha
    // payload.
    if (recovery)
        body.add(QStringLiteral("recovery"), true);
    body.addAll(altcha);
    co_await call(POST, QStringLiteral("/cabinet/auth/request-code/"), body.text(), CallFlag::noAuth);
}

QCoro::Task<bool> Api::verifyCode(QString email, QString code, bool recovery) {
    const QJsonObject altcha = co_await solvedAltcha();
    JsonBody body;
    body.add(QStringLiteral("email"), email).add(QStringLiteral("code"), code);
    if (recovery)
        body.add(QStringLiteral("recovery"), true);
    body.addAll(altcha);
    const QJsonObject answer =
        (co_await call(POST, QStringLiteral("/cabinet/auth/verify-code/"), body.text(), CallFlag::noAuth)).toObject();
    const QJsonValue token = answer.value(QStringLiteral("token"));
    const QString received = token.toString();  // "" when absent or not text: signs out
    co_await setToken(received);
    // True only when needs_password is exactly the boolean true; a missing member or the string
    // "true" gives false.
    co_return answer.value(QStringLiteral("needs_password")) == QJsonValue(true);
}

QCoro::Task<> Api::passwordLogin(QString email, QString password) {
    const QJsonObject altcha = co_await solvedAltcha();
    JsonBody body;
    body.add(QStringLiteral("email"), email).add(QStringLiteral("password"), password).addAll(altcha);
    const QJsonObject answer =
        (co_await call(POST, QStringLiteral("/cabinet/auth/password-login/"), body.text(), CallFlag::noAuth)).toObject();
    const QJsonValue token = answer.value(QStringLiteral("token"));
    const QString received = token.toString();  // "" when absent or not text: signs out
    co_await setToken(received);
}

QCoro::Task<> Api::setPassword(QString email, QString password) {
    JsonBody body;
    body.add(QStringLiteral("email"), email)
        .add(QStringLiteral("password"), password)
        .add(QStringLiteral("password_confirm"), password);
    // Authenticated, unlike the other sign-in calls. The token is replaced only when the answer
    // carries one as text; otherwise the current session stays.
    const QJsonValue token = (co_await call(POST, QStringLiteral("/cabinet/auth/set-password/"), body.text()))
                                 .toObject()
                                 .value(QStringLiteral("token"));
    if (token.isString())
        co_await setToken(token.toString());
}

QCoro::Task<QJsonObject> Api::me() {
    co_return answerObject(co_await call(GET, QStringLiteral("/api/cabinet/me/")), "me");
}

QCoro::Task<QString> Api::inviteMatch() {
    const QJsonValue answer =
        co_await call(GET, QStringLiteral("/api/cabinet/app/invite/match/?platform=windows"), QByteArray(), CallFlag::noAuth);
    const QJsonValue code = answer.toObject().value(QStringLiteral("code"));
    // A null or absent code means no match. A numeric code becomes its integer text, so 1234 gives
    // "1234", and any other non-text value gives "" through toString.
    if (code.isNull() || code.isUndefined())
        co_return QString();
    if (code.isDouble())
        co_return QString::number(code.toInteger());
    co_return code.toString();
}

QCoro::Task<QJsonObject> Api::claimInvite(QString code) {
    JsonBody body;
    body.add(QStringLiteral("code"), code);
    const QJsonValue answer = co_await call(POST, QStringLiteral("/api/cabinet/app/invite/claim/"), body.text());
    co_return requireMember(answer, QStringLiteral("gift"), QJsonValue::Object).toObject();
}

QCoro::Task<QJsonObject> Api::activateGift() {
    JsonBody body;
    // Gift activation is tied to this install through installId.
    body.add(QStringLiteral("install_id"), installId());
    const QJsonValue answer = co_await call(POST, QStringLiteral("/api/cabinet/app/gift/activate/"), body.text());
    co_return requireMember(answer, QStringLiteral("gift"), QJsonValue::Object).toObject();
}

// Accepts a bare array, an object with an items array, or an object whose given member is an
// array, preferred in that order. Anything else gives an empty list.
QCoro::Task<QJsonArray> Api::fetchList(QString path, QString member, QString cacheName) {
    const QJsonValue answer = co_await call(GET, path);
    QJsonArray list;
    if (answer.isArray()) {
        list = answer.toArray();
    } else if (answer.isObject()) {
        const QJsonObject object = answer.toObject();
        if (object.value(QStringLiteral("items")).isArray())
            list = object.value(QStringLiteral("items")).toArray();
        else if (object.value(member).isArray())
            list = object.value(member).toArray();
    }
    // The list is cached even when empty, so an answer of another shape replaces the cached list
    // with []. cachedList reads it back under the same cache: key.
    store_->set(QStringLiteral("cache:") + cacheName, compactText(list));
    co_return list;
}

QCoro::Task<QJsonArray> Api::keys() {
    // Returns fetchList's task directly; keys may arrive under items or keys and are cached as
    // cache:keys.
    return fetchList(QStringLiteral("/api/cabinet/keys/"), QStringLiteral("keys"), QStringLiteral("keys"));
}

QCoro::Task<QJsonObject> Api::bundle(QString keyId) {
    const QString path =
        QStringLiteral("/api/cabinet/keys/") + pathSegment(keyId) + QStringLiteral("/bundle/?install_id=") + installId();
    const QJsonObject bundle = answerObject(co_await call(GET, path), "bundle");
    // The cache key uses the raw key id, matching cachedBundle, while the path uses the encoded
    // segment.
    store_->set(QStringLiteral("bundle:") + keyId, compactText(bundle));
    co_return bundle;
}

QCoro::Task<QString> Api::keyConfig(QString keyId) {
    const QString path = QStringLiteral("/api/cabinet/keys/") + pathSegment(keyId) + QStringLiteral("/config/");
    // raw gives the answer's text as a JSON string, so toString yields the whole body.
    co_return (co_await call(GET, path, QByteArray(), CallFlag::raw)).toString();
}

QCoro::Task<QJsonObject> Api::keyAction(QString keyId, QString action, QByteArray body) {
    // action is inserted unencoded, and the setters below pass fixed literals for it. Every action
    // answer must carry the updated key as an object.
    const QString path = QStringLiteral("/api/cabinet/keys/") + pathSegment(keyId) + u'/' + action + u'/';
    const QJsonValue answer = co_await call(POST, path, body);
    co_return requireMember(answer, QStringLiteral("key"), QJsonValue::Object).toObject();
}

QCoro::Task<QJsonObject> Api::setScope(QString keyId, bool enabled, QStringList services) {
    JsonBody body;
    body.add(QStringLiteral("enabled"), enabled).add(QStringLiteral("services"), QJsonArray::fromStringList(services));
    // Not a coroutine: the body text is built here and keyAction's task is returned as it is.
    return keyAction(keyId, QStringLiteral("scope"), body.text());
}

QCoro::Task<QJsonObject> Api::setYoutube(QString keyId, bool enabled) {
    JsonBody body;
    body.add(QStringLiteral("enabled"), enabled);
    return keyAction(keyId, QStringLiteral("youtube"), body.text());
}

QCoro::Task<QJsonObject> Api::setExitCountry(QString keyId, QString code) {
    JsonBody body;
    body.add(QStringLiteral("code"), code);
    return keyAction(keyId, QStringLiteral("exit-country"), body.text());
}

QCoro::Task<QJsonObject> Api::setRoutingMode(QString keyId, QString mode) {
    JsonBody body;
    body.add(QStringLiteral("mode"), mode);
    return keyAction(keyId, QStringLiteral("routing-mode"), body.text());
}

QCoro::Task<QJsonObject> Api::setProtocol(QString keyId, QString protocol) {
    JsonBody body;
    body.add(QStringLiteral("protocol"), protocol);
    return keyAction(keyId, QStringLiteral("protocol"), body.text());
}

QCoro::Task<QJsonArray> Api::subscriptions() {
    return fetchList(QStringLiteral("/api/cabinet/subscriptions/"), QStringLiteral("subscriptions"),
                     QStringLiteral("subscriptions"));
}

QCoro::Task<QJsonArray> Api::plans() {
    // An answer that is not an object gives an undefined member here, and so an empty list rather
    // than an error.
    const QJsonValue plans = (co_await call(GET, QStringLiteral("/api/cabinet/plans/"))).toObject().value(QStringLiteral("plans"));
    if (plans.isNull() || plans.isUndefined())
        co_return QJsonArray();
    if (!plans.isArray())
        throw AnswerError("plans: member plans is not a list");
    co_return plans.toArray();
}

QCoro::Task<QJsonObject> Api::bonus() {
    // The plan_code parameter is always sent empty.
    co_return answerObject(co_await call(GET, QStringLiteral("/api/cabinet/app/bonus/?plan_code=")), "bonus");
}

QCoro::Task<QString> Api::checkout(QString planCode, QString subscriptionId, bool useBonus) {
    JsonBody body;
    body.add(QStringLiteral("plan_code"), planCode)
        .add(QStringLiteral("subscription_id"), subscriptionId)
        .add(QStringLiteral("use_bonus"), useBonus);
    const QJsonValue answer = co_await call(POST, QStringLiteral("/api/cabinet/app/checkout/"), body.text());
    // Only the payment URL is returned; the rest of the answer is dropped.
    co_return requireMember(answer, QStringLiteral("pay_url"), QJsonValue::String).toString();
}

QCoro::Task<> Api::disableAutoRenew(QString subscriptionId) {
    co_await call(POST, QStringLiteral("/api/cabinet/subscriptions/") + pathSegment(subscriptionId) +
                            QStringLiteral("/autorenew-disable/"));
}

QCoro::Task<QJsonObject> Api::catalog() {
    // Needs no session, like startPurchase and purchaseStatus, so it works before sign-in.
    co_return answerObject(co_await call(GET, QStringLiteral("/api/cabinet/app/catalog/"), QByteArray(), CallFlag::noAuth), "catalog");
}

QCoro::Task<QJsonObject> Api::startPurchase(QString email, QString planCode) {
    JsonBody body;
    body.add(QStringLiteral("email"), email)
        .add(QStringLiteral("plan_code"), planCode)
        .add(QStringLiteral("install_id"), installId());
    const QJsonValue answer =
        co_await call(POST, QStringLiteral("/api/cabinet/app/purchase/"), body.text(), CallFlag::noAuth);
    const QString claim = requireMember(answer, QStringLiteral("claim"), QJsonValue::String).toString();
    // Awaited, so when this task completes the claim has been written and purchaseStatus can find
    // it.
    co_await store_->set(kPurchaseClaim, claim);
    co_return answer.toObject();
}

QCoro::Task<QJsonObject> Api::purchaseStatus() {
    const std::optional<QString> claim = store_->get(kPurchaseClaim);
    // Without a stored claim there is nothing to ask the backend, so a local unknown status is
    // returned.
    if (!claim)
        co_return QJsonObject{{QStringLiteral("status"), QStringLiteral("unknown")}};
    QJsonObject answer;
    try {
        const QString path = QStringLiteral("/api/cabinet/app/purchase/") + pathSegment(*claim) + u'/';
        answer = answerObject(co_await call(GET, path, QByteArray(), CallFlag::noAuth), "purchase status");
    } catch (const ApiError& e) {
        // On 404 the claim is dropped so later calls answer unknown locally. Every ApiError is
        // still rethrown.
        if (e.status() == 404)
            store_->remove(kPurchaseClaim);
        throw;
    }
    const QJsonValue token = answer.value(QStringLiteral("token"));
    // A text token in the answer replaces the session token, signing in after a purchase made
    // without one.
    if (token.isString())
        co_await setToken(token.toString());
    // Any status other than pending, a missing one included, ends the claim, so later polls stop
    // at the local unknown answer.
    if (answer.value(QStringLiteral("status")) != QJsonValue(QStringLiteral("pending")))
        co_await store_->remove(kPurchaseClaim);
    co_return answer;
}

QCoro::Task<QJsonObject> Api::inbox() {
    co_return answerObject(co_await call(GET, QStringLiteral("/api/cabinet/inbox/")), "inbox");
}

QCoro::Task<> Api::markAnnouncementRead(QString announcementId) {
    co_await call(POST, QStringLiteral("/api/cabinet/inbox/announcements/") + pathSegment(announcementId) +
                            QStringLiteral("/read/"));
}

QCoro::Task<> Api::markThreadRead(QString threadId) {
    co_await call(POST, QStringLiteral("/api/cabinet/inbox/threads/") + pathSegment(threadId) + QStringLiteral("/read/"));
}

QCoro::Task<> Api::replyInThread(QString threadId, QString text) {
    JsonBody body;
    body.add(QStringLiteral("body"), text);
    co_await call(POST, QStringLiteral("/api/cabinet/inbox/threads/") + pathSegment(threadId) + QStringLiteral("/reply/"),
                  body.text());
}

QCoro::Task<QString> Api::writeToSupport(QString text) {
    JsonBody body;
    // The subject is always sent as an empty string; the new thread's id is returned.
    body.add(QStringLiteral("body"), text).add(QStringLiteral("subject"), QString());
    const QJsonValue answer = co_await call(POST, QStringLiteral("/api/cabinet/inbox/feedback/"), body.text());
    co_return requireMember(answer, QStringLiteral("thread_id"), QJsonValue::String).toString();
}

QCoro::Task<QJsonObject> Api::referrals() {
    const QJsonValue answer = co_await call(GET, QStringLiteral("/api/cabinet/referrals/"));
    // Only the referrals object is returned; an answer without it raises AnswerError.
    co_return requireMember(answer, QStringLiteral("referrals"), QJsonValue::Object).toObject();
}

}  // namespace vostrel
