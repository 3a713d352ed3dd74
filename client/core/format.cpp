// Russian display texts: dates, times, prices, byte counts, durations and label tables.
#include "format.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <cmath>

namespace vostrel {

namespace {

// Integer division rounded to the nearest whole number, halves away from zero.
qint64 roundedDiv(qint64 n, qint64 d) {
    // Example: n = 150, d = 100 gives q = 1, r = 50, and 2·50 ≥ 100 rounds to 2; n = -150 gives q
    // = -1, r = -50 and rounds to -2. The test assumes d is positive, as every caller here passes.
    const qint64 q = n / d;
    const qint64 r = n % d;
    if (2 * std::abs(r) >= d)
        return n < 0 ? q - 1 : q + 1;
    return q;
}

// ISO 8601 date-time or date; a value without zone designator is local time.
QDateTime parseIso(const QJsonValue& value) {
    QString text = jsonText(value).trimmed();
    // A space between date and time, as in "YYYY-MM-DD hh:mm", becomes the 'T' that Qt's ISO
    // parser requires.
    if (text.size() > 10 && text.at(10) == u' ')
        text[10] = u'T';
    // Tries the form with milliseconds first, then plain ISO 8601; failing both, the result is a
    // null QDateTime that callers test with isValid.
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(text, Qt::ISODate);
    return dt.isValid() ? dt.toLocalTime() : QDateTime();
}

QString twoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

}  // namespace

QString jsonText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole values below 9e15 print without a decimal point, e.g. 3.0 gives "3"; the bound
        // keeps them where doubles hold integers exactly, so the cast loses nothing. Other numbers
        // print with 17 significant digits.
        if (std::trunc(d) == d && std::abs(d) < 9e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined: return {};
    }
    return {};
}

QString dateRu(const QJsonValue& value) {
    const QDateTime dt = parseIso(value);
    // Text that is no date is shown as it is, while timeRu gives "" in that case.
    if (!dt.isValid())
        return jsonText(value);
    const QDate d = dt.date();
    return twoDigits(d.day()) + u'.' + twoDigits(d.month()) + u'.' + QString::number(d.year());
}

QString timeRu(const QJsonValue& value) {
    const QDateTime dt = parseIso(value);
    if (!dt.isValid())
        return {};
    return twoDigits(dt.date().day()) + u'.' + twoDigits(dt.date().month()) + u' ' + twoDigits(dt.time().hour()) +
           u':' + twoDigits(dt.time().minute());
}

QString rubRu(qint64 minor) {
    // Example: 123456789 minor units round to 1234568 rubles; a no-break space goes before
    // positions 1 and 4, where 6 and 3 digits remain, giving "1 234 568 ₽". -250 rounds away from
    // zero to "-3 ₽".
    const qint64 rubles = roundedDiv(minor, 100);
    const QString digits = QString::number(std::abs(rubles));
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += QChar(0x00A0);
        grouped += digits.at(i);
    }
    return (rubles < 0 ? QStringLiteral("-") : QString()) + grouped + QChar(0x00A0) + QChar(0x20BD);
}

QString bytesRu(qint64 n) {
    constexpr qint64 kMiB = 1048576;
    constexpr qint64 kGiB = 1073741824;
    // Under 1 MiB the count is whole KiB, so 1536 gives "2 КБ" and under 512 bytes gives "0 КБ";
    // under 1 GiB whole MiB; above, GiB with one decimal and a comma, e.g. "1,5 ГБ".
    if (n < kMiB)
        return QString::number(roundedDiv(n, 1024)) + QStringLiteral(" КБ");
    if (n < kGiB)
        return QString::number(roundedDiv(n, kMiB)) + QStringLiteral(" МБ");
    return QString::number(static_cast<double>(n) / kGiB, 'f', 1).replace(u'.', u',') + QStringLiteral(" ГБ");
}

QString durationRu(std::chrono::milliseconds d) {
    using namespace std::chrono;
    // Negative durations give no text.
    if (d.count() < 0)
        return {};
    const auto mins = duration_cast<minutes>(d).count();
    if (mins < 1)
        return QStringLiteral("меньше минуты");
    const auto hrs = duration_cast<hours>(d).count();
    if (hrs < 1)
        return QString::number(mins) + QStringLiteral(" мин");
    const auto days = hrs / 24;
    // Example: 90 min gives hrs = 1 and "1 ч 30 мин"; 26 h gives days = 1 and "1 д 2 ч", with
    // minutes dropped once a whole day is reached.
    if (days < 1)
        return QString::number(hrs) + QStringLiteral(" ч ") + twoDigits(static_cast<int>(mins % 60)) +
               QStringLiteral(" мин");
    return QString::number(days) + QStringLiteral(" д ") + QString::number(hrs % 24) + QStringLiteral(" ч");
}

QString subscriptionStatusLabel(const QJsonObject& subscription) {
    // The status is compared in lower case; an unknown one falls back to the record's
    // "status_label" when present and not null, and otherwise to the lower-cased status text
    // itself.
    const QString status = jsonText(subscription.value(QStringLiteral("status"))).toLower();
    if (status == u"active") return QStringLiteral("Активна");
    if (status == u"grace") return QStringLiteral("Оплата задерживается");
    if (status == u"suspended") return QStringLiteral("Приостановлена");
    if (status == u"expired") return QStringLiteral("Истекла");
    if (status == u"cancelled") return QStringLiteral("Отменена");
    const QJsonValue label = subscription.value(QStringLiteral("status_label"));
    if (!label.isNull() && !label.isUndefined())
        return jsonText(label);
    return status;
}

QString routingModeLabel(const QString& mode) {
    if (mode == u"smart") return QStringLiteral("Смарт");
    if (mode == u"all_foreign") return QStringLiteral("Зарубеж");
    if (mode == u"all_rf") return QStringLiteral("Россия");
    // Unknown modes are shown under their own name, while routingModeExplanation gives them no
    // text.
    return mode;
}

QString routingModeExplanation(const QString& mode) {
    if (mode == u"smart") return QStringLiteral("Российские сайты — через Россию, остальное — через зарубеж.");
    if (mode == u"all_foreign") return QStringLiteral("Весь трафик через зарубежный сервер.");
    if (mode == u"all_rf") return QStringLiteral("Весь трафик через российский сервер.");
    return {};
}

QString protocolLabel(const QString& protocol) {
    // Any protocol other than "awg", the empty one included, is labelled WireGuard.
    return protocol == u"awg" ? QStringLiteral("AmneziaWG") : QStringLiteral("WireGuard");
}

}  // namespace vostrel
