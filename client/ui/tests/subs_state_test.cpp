// The subscriptions tab's state against a scripted backend: the cards' texts, the auto-renew switch-off,
// the buying and renewing flow with its plan chooser, plan notes and bonus prices, the pull-down refresh.
#include "home_test.h"
#include "subscriptionstabstate.h"

#include <QtQml/QQmlExtensionPlugin>

// Registers the statically linked QML plugin's types, so states and views from the Vostrel module
// can be created here.
Q_IMPORT_QML_PLUGIN(VostrelPlugin)

using namespace vostrel;
using namespace vostrel::test;
using namespace std::chrono_literals;

namespace {

// The message after a successful checkout has opened the payment page, the expected text in most
// Pay cases.
const QString kPayOpened = QStringLiteral(
    "Оплатите на открывшейся странице и вернитесь — срок обновится сам. Если не обновился, потяните список вниз.");

// Prices are in minor units: 29900 a month, 79900 for three months, 299000 for a year. PlanNotes
// and the bonus prices below are derived from these numbers.
const QByteArray kPlans = R"({"plans":[
    {"code":"m1","title":"Месяц","price_minor":29900,"price_label":"299 ₽","duration_unit":"months","duration_value":1},
    {"code":"m3","title":"3 месяца","price_minor":79900,"price_label":"799 ₽","duration_unit":"months","duration_value":3},
    {"code":"m12","title":"Год","price_minor":299000,"price_label":"2990 ₽","duration_unit":"months","duration_value":12}]})";

// Test texts write the no-break space U+00A0 as "_".
QString nb(const char* text) { return QString::fromUtf8(text).replace(u'_', QChar(0x00A0)); }

// A tab on the stub backend with a counting refresh callback.
struct Tab {
    HomeHarness h;
    int refreshes = 0;
    // What the tab showed when the refresh ran: busy flag and message line.
    bool busyAtRefresh = false;
    QString messageAtRefresh;
    // Held by pointer so TabGoneWhileChoosing can destroy the state while a pay task is still
    // waiting.
    std::unique_ptr<SubscriptionsTabState> st;

    // The refresh callback reads st when it runs and records busy and message at that moment.
    // StopAutoRenew uses these to check what the tab showed when the refresh was called. Routes
    // for plans, a zero bonus and a checkout with pay_url are the defaults. The tests route the
    // same paths again to replace them.
    explicit Tab(const QByteArray& subs = "[]") {
        st = std::make_unique<SubscriptionsTabState>(h.services(), array(subs.constData()), [this]() -> QCoro::Task<> {
            ++refreshes;
            busyAtRefresh = st->busy();
            messageAtRefresh = st->message();
            co_return;
        });
        h.server.route("GET", "/api/cabinet/plans/", StubReply::json(200, kPlans));
        bonus(0);
        h.server.route("POST", "/api/cabinet/app/checkout/", StubReply::json(200, R"({"pay_url":"https://pay.example/p/1"})"));
    }
    // The balance amount comes from the argument, but the label is always "50 ₽", so the bonus
    // title text is the same for every amount.
    void bonus(int minor) {
        h.server.route("GET", "/api/cabinet/app/bonus/",
                       StubReply::json(200, QByteArray(R"({"balance_minor":)") + QByteArray::number(minor) +
                                                R"(,"balance_label":"50 ₽"})"));
    }
    QVariantMap card(int i) const { return st->cards().at(i).toMap(); }
    QVariantMap row(int i) const { return st->planRows().at(i).toMap(); }
};

}  // namespace

TEST(SubsState, Cards) {
    Tab t(R"([
        {"id":"a","title":"Дом","display_id":"1234","plan":{"title":"Год","product":"VPN"},"status":"ACTIVE",
         "expires_at":"2026-02-01","auto_renew":true,"next_charge_at":"2026-01-31"},
        {"id":"b","title":"","plan":{"product":"VPN Плюс"},"status":"trial","expires_at":"завтра","auto_renew":true},
        {"id":"c","status":"paused","status_label":"На паузе","expires_at":"2026-03-05","auto_renew":"true","app_only":true}])");
    // One row per subscription above. An upper-case "ACTIVE" still counts as active. A status
    // without status_label is shown raw ("trial"). An empty title falls back to the plan product,
    // then to a generic word. ISO dates become day.month.year, while "завтра" stays as given.
    // auto_renew given as the string "true" counts as off. app_only switches the renew button
    // text.
    const struct {
        const char* title;
        bool active;
        const char* status;
        const char* id;
        const char* plan;
        const char* until;
        const char* word;
        const char* next;
        bool autoRenew;
        bool gift;
        const char* renew;
    } cases[] = {
        {"Дом", true, "Активна", "ID 1234", "Год", "01.02.2026", "включено", ", следующее списание 31.01.2026", true, false,
         "Продлить"},
        {"VPN Плюс", false, "trial", "ID ", "", "завтра", "включено", "", true, false, "Продлить"},
        {"Подписка", false, "На паузе", "ID ", "", "05.03.2026", "выключено", "", false, true, "Оформить подписку"},
    };
    // All three subscriptions must become cards, in input order, or the indexed comparisons below
    // would be off.
    ASSERT_EQ(t.st->cards().size(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto& c = cases[i];
        const QVariantMap card = t.card(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(card["title"].toString(), QString::fromUtf8(c.title));
        EXPECT_EQ(card["active"].toBool(), c.active);
        EXPECT_EQ(card["statusLabel"].toString(), QString::fromUtf8(c.status));
        EXPECT_EQ(card["idText"].toString(), QString::fromUtf8(c.id));
        EXPECT_EQ(card["planTitle"].toString(), QString::fromUtf8(c.plan));
        EXPECT_EQ(card["until"].toString(), QString::fromUtf8(c.until));
        EXPECT_EQ(card["autoRenewWord"].toString(), QString::fromUtf8(c.word));
        EXPECT_EQ(card["nextCharge"].toString(), QString::fromUtf8(c.next));
        EXPECT_EQ(card["autoRenew"].toBool(), c.autoRenew);
        EXPECT_EQ(card["appOnly"].toBool(), c.gift);
        EXPECT_EQ(card["renewText"].toString(), QString::fromUtf8(c.renew));
    }
}

// Four outcomes of switching auto-renew off. A refusal in the dialog sends nothing and keeps the
// old message. A failure shows the server's message when there is one, otherwise "Не удалось: "
// plus the error code. Only success refreshes.
TEST(SubsState, StopAutoRenew) {
    const StubReply ok = StubReply::json(200, "{}");
    const struct {
        const char* name;
        bool answer;
        StubReply reply;
        QString message;
        int requests;
        int refreshes;
    } cases[] = {
        {"confirmed", true, ok, QStringLiteral("Автопродление отключено."), 1, 1},
        {"cancelled", false, ok, QStringLiteral("Ошибка: прежний текст"), 0, 0},
        {"failed with message", true, StubReply::json(409, R"({"error":"conflict","message":"Уже отключено"})"),
         QStringLiteral("Уже отключено"), 1, 0},
        {"failed without message", true, StubReply::json(400, R"({"error":"bad_state"})"),
         QStringLiteral("Не удалось: bad_state"), 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The id holds a space and a slash. The path below expects it percent-encoded into a
        // single segment, "s%207%2Fx".
        Tab t(R"([{"id":"s 7/x","status":"active","expires_at":"2026-02-01","auto_renew":true}])");
        StubReply reply = c.reply;
        // The delay keeps the request in flight long enough for busy to be seen between the answer
        // and the reply.
        reply.delay = 100ms;
        const QByteArray path = "/api/cabinet/subscriptions/s%207%2Fx/autorenew-disable/";
        t.h.server.route("POST", path, reply);
        // The message line keeps its text until the outcome is known.
        t.h.server.route("GET", "/api/cabinet/plans/", StubReply::json(503, R"({"error":"прежний текст"})"));
        run(t.st->pay());
        ASSERT_EQ(t.st->message(), QStringLiteral("Ошибка: прежний текст"));

        // The task is started first and suspends on the confirmation dialog. answer then resumes
        // it, so the dialog must already be shown here.
        auto task = t.st->stopAutoRenew(t.st->subs().at(0).toObject());
        ASSERT_TRUE(t.st->confirmShown());
        EXPECT_EQ(t.st->confirmText(),
                  QStringLiteral("Подписка будет действовать до 01.02.2026, дальше её нужно будет продлить вручную."));
        t.st->answer(c.answer);
        EXPECT_FALSE(t.st->confirmShown());
        // Only when a request is sent: busy goes on, and the old message stays until the reply
        // arrives.
        if (c.requests) {
            ASSERT_TRUE(waitUntil([&] { return t.st->busy(); }));
            EXPECT_EQ(t.st->message(), QStringLiteral("Ошибка: прежний текст"));
        }
        run(std::move(task));
        EXPECT_FALSE(t.st->busy());
        EXPECT_EQ(t.st->message(), c.message);
        EXPECT_EQ(t.h.server.count(path), c.requests);
        EXPECT_EQ(t.refreshes, c.refreshes);
        // At refresh time busy was still on and the success message already set. So the message is
        // written before the refresh, and busy is cleared only after it.
        if (c.refreshes) {
            EXPECT_TRUE(t.busyAtRefresh);
            EXPECT_EQ(t.messageAtRefresh, QStringLiteral("Автопродление отключено."));
        }
    }
}

// A dropped connection gives the connection text. An HTTP error gives "Ошибка: " plus the error
// code, with the server's message ignored. In both cases the sheet never opens and no checkout is
// sent.
TEST(SubsState, PlansFailure) {
    StubReply hangUp;
    hangUp.hangUp = true;
    const struct {
        StubReply reply;
        QString message;
    } cases[] = {
        {hangUp, QStringLiteral("Нет связи с сервером")},
        {StubReply::json(500, R"({"error":"maintenance","message":"Работы"})"), QStringLiteral("Ошибка: maintenance")},
    };
    for (const auto& c : cases) {
        Tab t;
        t.h.server.route("GET", "/api/cabinet/plans/", c.reply);
        run(t.st->pay());
        EXPECT_EQ(t.st->message(), c.message);
        EXPECT_FALSE(t.st->sheetShown());
        EXPECT_EQ(t.h.server.count("/api/cabinet/app/checkout/"), 0);
    }
}

// One run of the flow per case: the sheet as it opens, an optional flip of the bonus switch, a choice,
// and what checkout was sent and what the tab says after it.
TEST(SubsState, Pay) {
    // A renewed subscription. Its numeric id 77 is sent as the string "77", its display id goes
    // into the sheet title, and its plan code m3 marks row 1 as the user's.
    const QByteArray renewed = R"({"id":77,"display_id":"1234","plan":{"code":"m3"}})";
    const struct {
        const char* name;
        std::optional<QByteArray> renew;
        std::optional<int> bonus;  // nullopt: the bonus request fails
        std::optional<bool> flip;  // the switch set to this before choosing
        int choice;                // -1: the sheet dismissed
        StubReply checkout;
        // Expected.
        const char* title;
        bool bonusShown;
        const char* firstPrice;  // price of the first row after the bonus ("" without)
        const char* subscriptionId;
        bool useBonus;
        QString message;
    } cases[] = {
        {"new, no bonus", std::nullopt, 0, std::nullopt, 1, {}, "Новая подписка", false, "", "", false, kPayOpened},
        {"renewal with bonus", renewed, 5000, std::nullopt, 0, {}, "Продлить подписку 1234", true, "249_₽", "77", true,
         kPayOpened},
        {"bonus switched off", renewed, 40000, false, 2, {}, "Продлить подписку 1234", true, "1_₽", "77", false, kPayOpened},
        {"bonus unknown", std::nullopt, std::nullopt, std::nullopt, 0, {}, "Новая подписка", false, "", "", false, kPayOpened},
        {"dismissed", std::nullopt, 5000, std::nullopt, -1, {}, "Новая подписка", true, "249_₽", nullptr, false, {}},
        {"checkout refused", std::nullopt, 0, std::nullopt, 0,
         StubReply::json(402, R"({"error":"declined","message":"Оплата недоступна"})"), "Новая подписка", false, "", "", false,
         QStringLiteral("Оплата недоступна")},
        {"checkout refused quietly", std::nullopt, 0, std::nullopt, 0, StubReply::json(400, R"({"error":"bad_plan"})"),
         "Новая подписка", false, "", "", false, QStringLiteral("Не удалось: bad_plan")},
    };
    // Bonus 5000 on the 29900 monthly price gives 24900, shown "249 ₽". Bonus 40000 exceeds the
    // price, so the floor of 100 gives "1 ₽". A zero or failed bonus hides the switch and the
    // struck prices. Choice -1 dismisses the sheet, with no checkout and an empty message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tab t;
        if (c.bonus)
            t.bonus(*c.bonus);
        else
            t.h.server.route("GET", "/api/cabinet/app/bonus/", StubReply::json(500, "{}"));
        // Cases with an empty {} checkout take the else branch, a delayed success, so the expected
        // payment page is opened.
        if (c.checkout.status != 200) {
            t.h.server.route("POST", "/api/cabinet/app/checkout/", c.checkout);
        } else {
            StubReply slow = StubReply::json(200, R"({"pay_url":"https://pay.example/p/1"})");
            // The delay keeps busy on long enough for the wait below to see it.
            slow.delay = 100ms;
            t.h.server.route("POST", "/api/cabinet/app/checkout/", slow);
        }
        std::optional<QJsonObject> renew;
        if (c.renew)
            renew = QJsonDocument::fromJson(*c.renew).object();

        auto task = t.st->pay(renew);
        ASSERT_TRUE(waitUntil([&] { return t.st->sheetShown(); }));
        EXPECT_FALSE(t.st->busy());
        EXPECT_EQ(t.st->sheetTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(t.st->bonusShown(), c.bonusShown);
        // The bonus switch starts on exactly when the bonus is offered.
        EXPECT_EQ(t.st->useBonus(), c.bonusShown);
        if (c.bonusShown)
            EXPECT_EQ(t.st->bonusTitle(), QStringLiteral("Списать бонусы (50 ₽)"));
        ASSERT_EQ(t.st->planRows().size(), 3);
        // An empty expected price means the first row shows no discounted price at all.
        EXPECT_EQ(t.row(0)["price"].toString(), nb(c.firstPrice));
        EXPECT_EQ(t.row(0)["label"].toString(), QStringLiteral("299 ₽"));
        // Only the renewed plan is marked as the user's.
        EXPECT_EQ(t.row(1)["note"].toString().endsWith(QStringLiteral("ваш тариф")), c.renew.has_value());
        if (c.flip)
            t.st->setUseBonus(*c.flip);
        t.st->choose(c.choice);
        EXPECT_FALSE(t.st->sheetShown());
        if (c.subscriptionId)
            ASSERT_TRUE(waitUntil([&] { return t.st->busy(); }));
        // Runs the flow to its end, which includes the checkout request when a plan was chosen.
        run(std::move(task));
        EXPECT_FALSE(t.st->busy());
        EXPECT_EQ(t.st->message(), c.message);
        if (!c.subscriptionId) {
            EXPECT_EQ(t.h.server.count("/api/cabinet/app/checkout/"), 0);
            continue;
        }
        const QJsonObject sent = t.h.lastBody("/api/cabinet/app/checkout/");
        const QString codes[] = {QStringLiteral("m1"), QStringLiteral("m3"), QStringLiteral("m12")};
        EXPECT_EQ(sent["plan_code"].toString(), codes[c.choice]);
        // New purchases send an empty subscription_id, and renewals send the id as a string.
        EXPECT_EQ(sent["subscription_id"], QJsonValue(QString::fromUtf8(c.subscriptionId)));
        EXPECT_EQ(sent["use_bonus"], QJsonValue(c.useBonus));
        // The payment page opens only when checkout answered with success.
        const QList<QUrl> opened = c.checkout.status == 200 ? QList<QUrl>{QUrl(QStringLiteral("https://pay.example/p/1"))}
                                                           : QList<QUrl>{};
        EXPECT_EQ(t.h.opened, opened);
    }
}

// The bonus price is the price minus the balance but never below 100 minor units. A price already
// at or under 100 is left unchanged. So 29900 with 40000 gives 100, 50 stays 50, and 0 stays 0.
TEST(SubsState, BonusPrices) {
    const struct {
        qint64 price, balance, out;
    } cases[] = {
        {29900, 5000, 24900}, {29900, 40000, 100}, {29900, 0, 29900}, {100, 5000, 100}, {50, 5000, 50}, {0, 5000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withBonus(c.price, c.balance), c.out) << c.price << " " << c.balance;
}

// Notes compare each plan's monthly price with the one-month plan. For m3, 79900/3 ≈ 26633 shows
// "266 ₽", and 79900 against 3×29900=89700 saves about 10.9%, shown 11 %. For m12, 299000/12 ≈
// 24917 shows "249 ₽", and 299000/358800 saves 16.7%, shown 17 %. The current plan adds "ваш
// тариф", and the one-month plan alone gets no note. Without a monthly plan only the price per
// month remains. A dearer plan (m6, 200000/6 → "333 ₽") shows no saving. A day-counted plan and
// one without a price get no note.
TEST(SubsState, PlanNotes) {
    const QJsonArray standard = QJsonDocument::fromJson(kPlans).object()["plans"].toArray();
    const QJsonArray noMonthly = array(R"([
        {"code":"m3","price_minor":79900,"duration_unit":"months","duration_value":3}])");
    const QJsonArray dearer = array(R"([
        {"code":"m1","price_minor":29900,"duration_unit":"months","duration_value":1},
        {"code":"m6","price_minor":200000,"duration_unit":"months","duration_value":6},
        {"code":"d30","price_minor":29900,"duration_unit":"days","duration_value":30},
        {"code":"free","duration_unit":"months","duration_value":3}])");
    const struct {
        const QJsonArray* plans;
        int index;
        bool current;
        std::optional<const char*> note;
    } cases[] = {
        {&standard, 1, false, "266_₽ в месяц · выгода 11 %"},
        {&standard, 2, false, "249_₽ в месяц · выгода 17 %"},
        {&standard, 2, true, "249_₽ в месяц · выгода 17 % · ваш тариф"},
        {&standard, 0, true, "ваш тариф"},
        {&standard, 0, false, std::nullopt},
        {&noMonthly, 0, false, "266_₽ в месяц"},
        {&dearer, 1, false, "333_₽ в месяц"},
        {&dearer, 2, false, std::nullopt},
        {&dearer, 3, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QString> note = planNote(c.plans->at(c.index).toObject(), *c.plans, c.current);
        const std::optional<QString> expected = c.note ? std::optional(nb(*c.note)) : std::nullopt;
        EXPECT_EQ(note, expected) << c.index << " " << c.current;
    }
}

// The flow's steps after a wait apply only while the tab is there.
TEST(SubsState, TabGoneWhileChoosing) {
    Tab t;
    auto task = t.st->pay();
    ASSERT_TRUE(waitUntil([&] { return t.st->sheetShown(); }));
    t.st.reset();
    run(std::move(task));
    EXPECT_EQ(t.h.server.count("/api/cabinet/app/checkout/"), 0);
}

// On the home screen: the list is the home's, pulling reloads it, and the cards follow the home's reloads.
TEST(SubsState, FollowsHome) {
    HomeHarness h;
    h.lists(R"([{"id":1,"title":"Первая","status":"active","expires_at":"2030-01-01"}])", kKeys);
    auto home = h.loaded();
    SubscriptionsTabState st;
    st.setHome(home.get());
    ASSERT_EQ(st.cards().size(), 1);
    EXPECT_EQ(st.cards().at(0).toMap()["title"].toString(), QStringLiteral("Первая"));

    StubReply slow = StubReply::json(200, R"([{"id":1,"title":"Вторая","status":"expired","expires_at":"2030-01-01"},
                                             {"id":2,"title":"Третья","status":"active","expires_at":"2031-01-01"}])");
    slow.delay = 150ms;
    h.server.route("GET", "/api/cabinet/subscriptions/", slow);
    // The home screen has already fetched the list while loading, so the count is taken relative
    // to this.
    const int before = h.server.count("/api/cabinet/subscriptions/");
    st.pullRefresh();
    EXPECT_TRUE(st.refreshing());
    ASSERT_TRUE(waitUntil([&] { return !st.refreshing(); }));
    EXPECT_EQ(h.server.count("/api/cabinet/subscriptions/"), before + 1);
    ASSERT_EQ(st.cards().size(), 2);
    EXPECT_EQ(st.cards().at(0).toMap()["statusLabel"].toString(), QStringLiteral("Истекла"));
}

// A checkout answer without the page's address is no worded failure: busy ends and the failure passes on.
TEST(SubsState, CheckoutAnswerWithoutUrl) {
    Tab t;
    t.h.server.route("POST", "/api/cabinet/app/checkout/", StubReply::json(200, R"({"url":"https://pay.example/p/1"})"));
    auto task = t.st->pay();
    ASSERT_TRUE(waitUntil([&] { return t.st->sheetShown(); }));
    t.st->choose(0);
    EXPECT_ANY_THROW(run(std::move(task)));
    EXPECT_FALSE(t.st->busy());
    EXPECT_EQ(t.st->message(), QString());
    EXPECT_TRUE(t.h.opened.isEmpty());
}
