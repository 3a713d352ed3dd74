// Device registration: installation identifier, device secret, hello, session-report description.
#include "device.h"

#include "api.h"
#include "jsonbody.h"
#include "platform/machineid.h"

#include <QSysInfo>
#include <algorithm>
#include <chrono>

namespace vostrel {

namespace {
// Key of the installation identifier in the store; installId treats a stored value shorter than 16
// characters as absent and makes a new one.
const QString kInstallId = QStringLiteral("install_id");
// Key of the device secret; Store lists the same name among its credential keys, so the value goes
// to the platform vault, and hello reads the same member from the backend's answer.
const QString kDeviceSecret = QStringLiteral("device_secret");
}  // namespace

// The identifier comes from machineId; the header allows it to be "" when the machine has none.
QCoro::Task<QString> deviceId() { co_return co_await machineId(); }

QCoro::Task<QString> deviceModel() { co_return QSysInfo::machineHostName(); }

QString osVersion() { return QSysInfo::prettyProductName(); }

QString installIdFor(qint64 microsSinceEpoch) {
    const QString digits = QString::number(microsSinceEpoch, 16);
    QString reversed = digits;
    std::reverse(reversed.begin(), reversed.end());
    // Example: hex digits "abc" give "abc" + "cba" + sixteen zeros, 22 characters; a 13-digit hex
    // time gives 26 characters plus 6 zeros, exactly 32. The zeros only pad short times, and
    // left(32) cuts longer ones.
    return (digits + reversed + QString(16, u'0')).left(32);
}

QString Api::installId() {
    const QString stored = store_->value(kInstallId);
    if (stored.size() >= 16)
        return stored;
    using namespace std::chrono;
    const QString id = installIdFor(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    // Store::set puts the value into memory when it is called, so later calls in this run read
    // this identifier back.
    store_->set(kInstallId, id);
    return id;
}

QString Api::deviceSecret() const { return store_->value(kDeviceSecret); }

QCoro::Task<QJsonObject> Api::hello(QString deviceId, QJsonObject extra, QString keyId, QString model,
                                    QString osVersion) {
    JsonBody body;
    // The extra members are added last; a name already present is replaced in place, so extra can
    // override any member set here.
    body.add(QStringLiteral("install_id"), installId())
        .add(QStringLiteral("platform"), QStringLiteral("windows"))
        .add(QStringLiteral("app_version"), kVersionText)
        .add(QStringLiteral("os_version"), osVersion)
        .add(QStringLiteral("model"), model)
        .add(QStringLiteral("key_id"), keyId)
        .add(QStringLiteral("reset_secret"), deviceSecret().isEmpty())
        .add(QStringLiteral("device_id"), deviceId)
        .addAll(extra);
    const QJsonValue answer =
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/cabinet/app/hello/"), body.text());
    const QJsonObject object = answer.toObject();
    const QJsonValue secret = object.value(kDeviceSecret);
    // The secret is saved, and the save awaited, only when the answer carries it as a string; an
    // answer that is no object yields an empty object.
    if (secret.isString())
        co_await store_->set(kDeviceSecret, secret.toString());
    co_return object;
}

QMap<QString, QString> Api::sessionReport(const QString& keyId) {
    return {
        {QStringLiteral("url"), bases().first() + QStringLiteral("/api/cabinet/app/session/")},
        {QStringLiteral("install_id"), installId()},
        {QStringLiteral("secret"), deviceSecret()},
        {QStringLiteral("key_id"), keyId},
        {QStringLiteral("app_version"), kVersionText},
    };
}

}  // namespace vostrel
