// ALTCHA proof of work: SHA-256 over the salt and a decimal number, searched on every core.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <stdexcept>

namespace vostrel {

// "altcha: no solution", or a challenge without text salt/challenge. Not an ApiError.
class AltchaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Solves a challenge on a worker thread; the result is the Base64 payload the backend expects.
QCoro::Task<QString> solveAltcha(QJsonObject challenge);

// The Base64 payload for a solved challenge, members in their fixed order.
QString altchaPayload(const QJsonObject& challenge, qint64 number);

namespace altcha {

// Smallest n in [0, maxNumber] whose SHA-256(salt + decimal n) in lower-case hex equals expected,
// or -1. Blocks; threads 0 means one per core.
qint64 search(const QByteArray& salt, const QByteArray& expected, qint64 maxNumber, unsigned threads = 0);

}  // namespace altcha
}  // namespace vostrel
