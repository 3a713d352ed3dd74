// Tests of the settings tab's state: the account row, the password screen, the autoconnect switch
// against a reachable and a stopped service, the update line, sign-out, the theme choice.
#include "home_test.h"

#include "api.h"
#include "setpasswordscreenstate.h"
#include "settingstabstate.h"
#include "store.h"
#include "theme.h"

#include <QSignalSpy>

using namespace vostrel;
using namespace vostrel::test;
using namespace std::chrono_literals;

namespace {

struct SettingsHarness : ScreenHarness {
    std::shared_ptr<FakeVpn> vpn = std::make_shared<FakeVpn>();
    int signedOut = 0;
    bool signedInAtSignOut = true;
    int checks = 0;
    QString checkAnswer = QStringLiteral("У вас последняя версия");

    SettingsHarness() {
        run(api->setToken(QStringLiteral("token-1")));
        server.route("GET", "/api/cabinet/me/", StubReply::json(200, R"({"emails":["a@b.ru"]})"));
    }

    // The tab once both of its first requests have been answered (the account's with a record or not).
    std::unique_ptr<SettingsTabState> make(bool accountGiven = true) {
        auto tab = std::make_unique<SettingsTabState>(
            services(), vpn,
            [this] {
                signedInAtSignOut = api->signedIn();
                ++signedOut;
            },
            [this]() -> QCoro::Task<QString> { return answer(this); });
        EXPECT_TRUE(waitUntil([&] { return tab->autoconnectKnown(); }));
        if (accountGiven)
            EXPECT_TRUE(waitUntil([&] { return tab->me().has_value(); }));
        else  // a second refusal answered means the tab's own was answered before it
            EXPECT_ANY_THROW(run(api->me()));
        return tab;
    }
    static QCoro::Task<QString> answer(SettingsHarness* h) {
        ++h->checks;
        const QString text = h->checkAnswer;
        co_return text;
    }
};

}  // namespace

TEST(SettingsTab, AccountRowAndPasswordScreen) {
    struct Case {
        const char* name;
        StubReply me;
        QString title, subtitle, passwordFor;  // passwordFor empty: the password row does nothing
    } cases[] = {
        {"with balance", StubReply::json(200, R"({"emails":["a@b.ru","c@d.ru"],"balance_label":"150 ₽"})"), "a@b.ru",
         "Бонусы: 150 ₽", "a@b.ru"},
        {"without balance", StubReply::json(200, R"({"emails":["a@b.ru"]})"), "a@b.ru", "Вы вошли", "a@b.ru"},
        {"no e-mail", StubReply::json(200, R"({"emails":[],"balance_label":"0 ₽"})"), "…", "Бонусы: 0 ₽", ""},
        {"request fails", StubReply::json(500, R"({"error":"boom"})"), "…", "Вы вошли", ""},
    };
    for (const Case& c : cases) {
        SettingsHarness h;
        h.server.route("GET", "/api/cabinet/me/", c.me);
        auto tab = h.make(c.me.status == 200);
        EXPECT_EQ(tab->accountTitle(), c.title) << c.name;
        EXPECT_EQ(tab->accountSubtitle(), c.subtitle) << c.name;

        tab->changePassword();
        auto* screen = qobject_cast<SetPasswordScreenState*>(h.navigator.top());
        if (c.passwordFor.isEmpty()) {
            EXPECT_EQ(screen, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(screen, nullptr) << c.name;
        EXPECT_EQ(screen->email(), c.passwordFor);
        EXPECT_FALSE(screen->alreadyVerified());
    }
}

TEST(SettingsTab, AutoconnectFollowsTheService) {
    // A stopped service reads as off, and switching it on fails and leaves it off.
    SettingsHarness h;
    h.vpn->unreachable = true;
    auto tab = h.make();
    EXPECT_EQ(tab->autoconnectSetting(), std::optional<bool>(false));
    run(tab->setAutoconnect(true));
    EXPECT_EQ(h.vpn->autoconnectWrites, QList<bool>{true});
    EXPECT_FALSE(tab->autoconnect());

    // A running service: its setting is shown, and a switch takes effect once the service took it.
    SettingsHarness on;
    on.vpn->autoconnectOn = true;
    auto tab2 = on.make();
    EXPECT_TRUE(tab2->autoconnect());
    run(tab2->setAutoconnect(false));
    EXPECT_FALSE(tab2->autoconnect());
    EXPECT_FALSE(on.vpn->autoconnectOn);
}

TEST(SettingsTab, UpdateLineUnderTheVersion) {
    SettingsHarness h;
    auto tab = h.make();
    const QString base = QStringLiteral("Сборка 42 · ") + platformLabel();
    EXPECT_EQ(tab->versionTitle(), "Вострель 0.1.42");
    EXPECT_EQ(tab->versionSubtitle(), base);
    run(tab->checkUpdate());
    EXPECT_EQ(h.checks, 1);
    EXPECT_EQ(tab->versionSubtitle(), base + "\nУ вас последняя версия");
    h.checkAnswer = QStringLiteral("Есть новая версия 0.2.0");
    run(tab->checkUpdate());
    EXPECT_EQ(tab->updateNote(), "Есть новая версия 0.2.0");
}

TEST(SettingsTab, SignOutForgetsTheTokenFirst) {
    SettingsHarness h;
    auto tab = h.make();
    run(tab->signOut());
    EXPECT_EQ(h.signedOut, 1);
    EXPECT_FALSE(h.signedInAtSignOut);
}

TEST(SettingsTab, ThemeChoiceAppliedAndStored) {
    SettingsHarness h;
    auto tab = h.make();
    QSignalSpy followed(tab.get(), &SettingsTabState::themeModeChanged);
    const struct {
        int mode;
        const char* stored;
    } cases[] = {{2, "dark"}, {1, "light"}, {0, "system"}};
    for (const auto& c : cases) {
        run(tab->chooseTheme(c.mode));
        EXPECT_EQ(tab->themeModeValue(), c.mode);
        EXPECT_EQ(static_cast<int>(themeMode().value()), c.mode);
        EXPECT_EQ(h.api->store().value(QStringLiteral("theme")), c.stored);
    }
    EXPECT_EQ(followed.count(), 3);
}
