// Tests of device registration: installation identifier, machine facts, hello, session report.
#include "apitest.h"
#include "device.h"
#include "platform/machineid.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

// The expected identifiers are the value's hex digits, then those digits reversed, then zeros. For
// example, 0x123456789abcd gives 13 digits, their 13 reversed and six zeros, 32 in all, while 0x1a
// gives only 20 characters.
TEST(Device, InstallIdShape) {
    EXPECT_EQ(installIdFor(0x123456789abcdLL), "123456789abcddcba987654321000000");
    EXPECT_EQ(installIdFor(0x1a), "1aa1" + QString(16, u'0'));  // short times give short identifiers
    EXPECT_EQ(installIdFor(0x1234567890abcdefLL), "1234567890abcdeffedcba0987654321");
}

TEST(Device, InstallIdIsMadeOnceAndKept) {
    ApiHarness h;
    // A stored identifier of 15 characters is replaced with a new 32-digit hex one, which later
    // calls and a reopened harness return unchanged. A 16-character value is kept even though it
    // is not hex.
    run(h.api->store().set("install_id", "123456789012345"));  // 15 characters: replaced
    const QString made = h.api->installId();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(made).hasMatch()) << made.toStdString();
    EXPECT_EQ(h.api->installId(), made);
    h.open(h.server.origin());
    EXPECT_EQ(h.api->installId(), made);

    run(h.api->store().set("install_id", "ABCDEFGHIJKLMNOP"));  // 16 characters: used as it is
    EXPECT_EQ(h.api->installId(), "ABCDEFGHIJKLMNOP");
}

// The value is taken from the line naming MachineGuid with type REG_SZ, with fields separated by
// spaces or tabs. The name is matched case-sensitively, and error text or empty output gives an
// empty string.
TEST(Device, MachineGuidFromRegistryOutput) {
    const struct {
        const char* output;
        const char* guid;
    } cases[] = {
        {"\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n    MachineGuid    REG_SZ    "
         "4c4c4544-0038-5910-8052-b4c04f4e4d32\r\n\r\n",
         "4c4c4544-0038-5910-8052-b4c04f4e4d32"},
        {"MachineGuid\tREG_SZ\tabc\n", "abc"},
        {"ERROR: The system was unable to find the specified registry key or value.\r\n", ""},
        {"    machineguid    REG_SZ    abc\r\n", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(machineGuidFromRegOutput(QString::fromUtf8(c.output)), QString::fromUtf8(c.guid)) << c.output;
}

TEST(Device, MachineFacts) {
    QFile file("/etc/machine-id");
    // An unreadable /etc/machine-id makes the expected identifier empty, so the test still holds
    // on machines without that file.
    const QString expected = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    EXPECT_EQ(run(deviceId()), expected);
    EXPECT_EQ(run(deviceModel()), QSysInfo::machineHostName());
    EXPECT_FALSE(osVersion().isEmpty());
}

TEST(Device, HelloBodyAndDeviceSecret) {
    ApiHarness h;
    run(h.api->store().set("install_id", "0123456789abcdef0123456789abcdef"));
    run(h.api->setToken(QStringLiteral("tok")));
    h.server.route("POST", "/api/cabinet/app/hello/", StubReply::json(200, R"({"device_secret":"s1","gift":{"state":"none"}})"));

    const QJsonObject answer = run(h.api->hello("guid-1", QJsonObject{{"model", "override"}, {"build_files", 3}}, "k7",
                                                "host-1", "Debian GNU/Linux 12"));
    EXPECT_EQ(answer.value("gift").toObject().value("state"), "none");
    EXPECT_EQ(h.api->deviceSecret(), "s1");
    ASSERT_EQ(h.server.requests().size(), 1);
    const StubRequest& first = h.server.requests()[0];
    EXPECT_EQ(first.headers.value("authorization"), "Bearer tok");
    // The expected body fixes both key order and values. The second argument's entries override
    // ("model") or extend ("build_files") the body, and reset_secret is true while no secret is
    // known.
    EXPECT_EQ(first.body,
              QByteArray(R"({"install_id":"0123456789abcdef0123456789abcdef","platform":"windows","app_version":"0.1.42",)"
                         R"("os_version":"Debian GNU/Linux 12","model":"override","key_id":"k7","reset_secret":true,)"
                         R"("device_id":"guid-1","build_files":3})"));

    // A secret is known now; an answer without one leaves it alone.
    h.server.route("POST", "/api/cabinet/app/hello/", StubReply::json(200, R"({"gift":null})"));
    run(h.api->hello("", {}, "", "host-1", "os"));
    // With secret s1 known, reset_secret turns false, and empty device and key ids are still sent
    // as empty strings.
    EXPECT_TRUE(h.server.requests()[1].body.contains(R"("key_id":"","reset_secret":false,"device_id":"")"));
    EXPECT_EQ(h.api->deviceSecret(), "s1");

    // An empty secret is stored too, and makes the next hello ask again.
    h.server.route("POST", "/api/cabinet/app/hello/", StubReply::json(200, R"({"device_secret":""})"));
    run(h.api->hello("", {}, "", "m", "os"));
    EXPECT_EQ(h.api->deviceSecret(), "");
    run(h.api->hello("", {}, "", "m", "os"));
    // Request 3 is the fourth hello, the first one sent after the empty secret was stored.
    EXPECT_TRUE(h.server.requests()[3].body.contains(R"("reset_secret":true)"));

    // A failed hello stores nothing.
    h.server.route("POST", "/api/cabinet/app/hello/", StubReply::json(500, R"({"device_secret":"never"})"));
    // A 500 reply throws before any field of its body is stored.
    EXPECT_THROW(run(h.api->hello("", {}, "", "m", "os")), ApiError);
    EXPECT_EQ(h.api->deviceSecret(), "");
}

// The report URL comes from the origin the API was opened with, not from api_bases in the stored
// config.
TEST(Device, SessionReportUsesTheBuiltInBase) {
    ApiHarness h;
    h.open("https://api.example");
    run(h.api->store().set("config", R"({"api_bases":["https://other.example"]})"));
    run(h.api->store().set("device_secret", "sec"));
    const QMap<QString, QString> report = h.api->sessionReport("k1");
    EXPECT_EQ(report, (QMap<QString, QString>{{"url", "https://api.example/api/cabinet/app/session/"},
                                              {"install_id", h.api->installId()},
                                              {"secret", "sec"},
                                              {"key_id", "k1"},
                                              {"app_version", "0.1.42"}}));
}
