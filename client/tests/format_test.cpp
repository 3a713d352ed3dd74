// Tests of the Russian display texts and label tables.
#include "format.h"

#include <QJsonObject>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace std::chrono;

namespace {

// Every formatter test runs in a fixed zone, so local-time results are known.
class Zone {
public:
    // Copies the old TZ into a std::string because setenv may invalidate the pointer getenv
    // returned. tzset makes the C library reread the variable, both here and in the destructor.
    explicit Zone(const char* tz) {
        const char* old = std::getenv("TZ");
        old_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// Test texts write the no-break space U+00A0 as "_".
QString nb(const char* text) { return QString::fromUtf8(text).replace(u'_', QChar(0x00A0)); }

}  // namespace

TEST(Format, DateRu) {
    // "MSK-3" is a POSIX zone string for UTC+3, since POSIX writes the offset with the opposite
    // sign. Traced: 21:30Z is 00:30 local on the next day, so 02.02.2026, and 01:00+05:00 is
    // 20:00Z, 23:00 local on 31.01. A bare date and a time without offset are taken as already
    // local. Text that does not parse, like month 13, comes back unchanged.
    Zone zone("MSK-3");
    const struct {
        QJsonValue in;
        QString out;
    } cases[] = {
        {QStringLiteral("2026-02-01T21:30:00Z"), QStringLiteral("02.02.2026")},
        {QStringLiteral("2026-02-01"), QStringLiteral("01.02.2026")},
        {QStringLiteral("2026-02-01T01:00:00+05:00"), QStringLiteral("31.01.2026")},
        {QStringLiteral("2026-02-01 23:59:59"), QStringLiteral("01.02.2026")},
        {QStringLiteral("2026-02-01T20:59:59.123456Z"), QStringLiteral("01.02.2026")},
        {QStringLiteral("завтра"), QStringLiteral("завтра")},
        {QStringLiteral("2026-13-01"), QStringLiteral("2026-13-01")},
        {QJsonValue(12), QStringLiteral("12")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dateRu(c.in), c.out) << c.in.toString().toStdString();
}

TEST(Format, TimeRu) {
    // Unlike dateRu, an unparseable or null value gives an empty string. 22:30Z on 31 December is
    // already 01:30 on 1 January in local time.
    Zone zone("MSK-3");
    const struct {
        QJsonValue in;
        QString out;
    } cases[] = {
        {QStringLiteral("2026-02-01T06:05:00Z"), QStringLiteral("01.02 09:05")},
        {QStringLiteral("2026-02-01T09:05:00"), QStringLiteral("01.02 09:05")},
        {QStringLiteral("2026-12-31T22:30:00Z"), QStringLiteral("01.01 01:30")},
        {QStringLiteral("вчера"), QString()},
        {QJsonValue(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timeRu(c.in), c.out) << c.in.toString().toStdString();
}

// Amounts are in minor units, rounded half away from zero to whole roubles: 50 gives 1, 49 gives
// 0, -150 gives -2 and 123456789 gives 1 234 568. Digit groups and the sign are separated by
// no-break spaces.
TEST(Format, RubRu) {
    const struct {
        qint64 minor;
        QString out;
    } cases[] = {
        {123456789, nb("1_234_568_₽")},
        {100000, nb("1_000_₽")},
        {50, nb("1_₽")},
        {49, nb("0_₽")},
        {0, nb("0_₽")},
        {29900, nb("299_₽")},
        {-150, nb("-2_₽")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rubRu(c.minor), c.out) << c.minor;
}

// Below 1 MiB the size is shown in whole KB rounded half up (511 gives 0, 512 gives 1), and
// rounding never moves to the next unit, so 1048575 bytes stays 1024 КБ. From 1 GiB on, one
// decimal is shown with a comma.
TEST(Format, BytesRu) {
    const struct {
        qint64 n;
        const char* out;
    } cases[] = {
        {0, "0 КБ"},
        {511, "0 КБ"},
        {512, "1 КБ"},
        {1536, "2 КБ"},
        {1048575, "1024 КБ"},
        {1048576, "1 МБ"},
        {1572864, "2 МБ"},
        {1073741823, "1024 МБ"},
        {1073741824, "1,0 ГБ"},
        {1610612736, "1,5 ГБ"},
        {10737418240, "10,0 ГБ"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bytesRu(c.n), QString::fromUtf8(c.out)) << c.n;
}

// Negative durations give an empty string. Minutes are truncated, so 59:59 is 59 мин, and hours
// show two-digit minutes. From a day on, minutes are dropped: 48 h 30 min is 2 д 0 ч.
TEST(Format, DurationRu) {
    const struct {
        milliseconds d;
        const char* out;
    } cases[] = {
        {seconds(-1), ""},
        {seconds(0), "меньше минуты"},
        {seconds(59), "меньше минуты"},
        {minutes(5), "5 мин"},
        {minutes(59) + seconds(59), "59 мин"},
        {hours(1) + minutes(5), "1 ч 05 мин"},
        {hours(23) + minutes(59), "23 ч 59 мин"},
        {hours(25), "1 д 1 ч"},
        {hours(48) + minutes(30), "2 д 0 ч"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(durationRu(c.d), QString::fromUtf8(c.out)) << c.d.count();
}

// Known statuses match case-insensitively. Otherwise a string status_label wins, and without one
// the status itself comes back lowercased, as "Trial" gives "trial".
TEST(Format, SubscriptionStatusLabels) {
    const struct {
        QJsonObject sub;
        const char* out;
    } cases[] = {
        {{{"status", "active"}}, "Активна"},
        {{{"status", "ACTIVE"}}, "Активна"},
        {{{"status", "grace"}}, "Оплата задерживается"},
        {{{"status", "suspended"}}, "Приостановлена"},
        {{{"status", "expired"}}, "Истекла"},
        {{{"status", "Cancelled"}}, "Отменена"},
        {{{"status", "trial"}, {"status_label", "Пробная"}}, "Пробная"},
        {{{"status", "Trial"}}, "trial"},
        {{{"status", "trial"}, {"status_label", QJsonValue::Null}}, "trial"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(subscriptionStatusLabel(c.sub), QString::fromUtf8(c.out));
}

// An unknown mode is shown as itself with no explanation, and an empty protocol is labelled like
// "wg".
TEST(Format, RoutingModeAndProtocolLabels) {
    const struct {
        const char* mode;
        const char* label;
        const char* explanation;
    } cases[] = {
        {"smart", "Смарт", "Российские сайты — через Россию, остальное — через зарубеж."},
        {"all_foreign", "Зарубеж", "Весь трафик через зарубежный сервер."},
        {"all_rf", "Россия", "Весь трафик через российский сервер."},
        {"split_x", "split_x", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(routingModeLabel(QString::fromUtf8(c.mode)), QString::fromUtf8(c.label));
        EXPECT_EQ(routingModeExplanation(QString::fromUtf8(c.mode)), QString::fromUtf8(c.explanation));
    }
    EXPECT_EQ(protocolLabel("awg"), "AmneziaWG");
    EXPECT_EQ(protocolLabel("wg"), "WireGuard");
    EXPECT_EQ(protocolLabel(""), "WireGuard");
}
