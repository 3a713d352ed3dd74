// Russian display texts: dates, times, prices, byte counts, durations and label tables.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <chrono>

namespace vostrel {

// Day.month.year in local time, or the value's own text when it is no ISO 8601 date-time.
QString dateRu(const QJsonValue& value);
// Day.month hour:minute in local time, or "" when the value is no ISO 8601 date-time.
QString timeRu(const QJsonValue& value);
// Minor units as whole rubles with grouped digits and the ruble sign.
QString rubRu(qint64 minor);
QString bytesRu(qint64 bytes);
QString durationRu(std::chrono::milliseconds d);

// Label of a subscription record's status (its "status", "status_label" members).
QString subscriptionStatusLabel(const QJsonObject& subscription);
QString routingModeLabel(const QString& mode);
QString routingModeExplanation(const QString& mode);
QString protocolLabel(const QString& protocol);

// The ordinary text form of a JSON value as screens show it ("" for null/absent).
QString jsonText(const QJsonValue& value);

}  // namespace vostrel
