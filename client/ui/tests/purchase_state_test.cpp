// The purchase screen's state: catalog and preselection, starting a purchase, polling until it settles.
#include "purchasescreenstate.h"
#include "uitest.h"

#include <QSignalSpy>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// The status path is the purchase path plus the claim "c-1", which the stubbed purchase reply
// hands out.
const QByteArray kCatalog = "/api/cabinet/app/catalog/";
const QByteArray kPurchase = "/api/cabinet/app/purchase/";
const QByteArray kStatus = "/api/cabinet/app/purchase/c-1/";

// Three plans and two payment methods. The second method's note is shown in parentheses, while the
// empty note of the first adds nothing.
const QByteArray kFullCatalog = R"({
  "plans": [
    {"code": "lite-1m", "title": "Лайт", "price_label": "149 ₽"},
    {"code": "smart-1m", "title": "Смарт", "price_label": "299 ₽ в месяц"},
    {"code": "smart-12m", "title": "Смарт на год", "price_label": "2 990 ₽"}
  ],
  "methods": [{"title": "Карта", "note": ""}, {"title": "СБП", "note": "без комиссии"}]
})";

struct PurchaseHarness : ScreenHarness {
    QPointer<PurchaseScreenState> state;

    // Default stubs for catalog, purchase and a pending status. Tests override any of them by
    // routing the same path again.
    explicit PurchaseHarness(const QByteArray& catalog = kFullCatalog) {
        server.route("GET", kCatalog, StubReply::json(200, catalog));
        server.route("POST", kPurchase, StubReply::json(200, R"({"claim":"c-1","pay_url":"https://pay.example/p/1"})"));
        server.route("GET", kStatus, StubReply::json(200, R"({"status":"pending"})"));
    }
    // Leaves no status check in flight behind: the backend client goes with the harness.
    ~PurchaseHarness() {
        // Only a screen still shown can be polling. One that has closed needs no waiting.
        if (state && state->shown()) {
            waitUntil([&] { return !state->checking(); });
            state->back();
        }
    }
    // The LoginScreen root lets a closed purchase screen leave a stack of one. The spy is attached
    // before push, so a load emitted during push is still counted.
    PurchaseScreenState& open() {
        navigator.setRoot(QStringLiteral("LoginScreen"), nullptr);
        state = new PurchaseScreenState(services(), onSignedIn());
        QSignalSpy loaded(state.data(), &PurchaseScreenState::loaded);
        navigator.push(QStringLiteral("PurchaseScreen"), state);
        EXPECT_TRUE(waitUntil([&] { return loaded.size() == 1; }));
        return *state;
    }
    void startPolling() {
        state->setEmail(QStringLiteral("  Buyer@Mail.RU "));
        run(state->buy());
        ASSERT_TRUE(state->polling());
        ASSERT_TRUE(waitUntil([&] { return server.count(kStatus) >= 2; })) << "pending keeps polling";
    }
};

}  // namespace

// Preselects smart-1m even though it is not first. price_label is exposed as priceLabel, and
// methodsLine joins the method titles.
TEST(PurchaseScreenState, CatalogPreselectsSmartOneMonth) {
    PurchaseHarness h;
    PurchaseScreenState& s = h.open();
    EXPECT_EQ(s.plans().size(), 3);
    EXPECT_EQ(s.plans().at(1).toMap().value("priceLabel").toString(), QStringLiteral("299 ₽ в месяц"));
    EXPECT_EQ(s.chosenPlan(), QStringLiteral("smart-1m"));
    EXPECT_EQ(s.methodsLine(), QStringLiteral("Оплата: Карта, СБП (без комиссии)"));
    EXPECT_TRUE(s.message().isEmpty());
}

TEST(PurchaseScreenState, PreselectionWithoutSmartAndWithoutPlans) {
    {
        // With no plan coded smart-1m the first plan is chosen, and a catalog without methods
        // gives an empty methods line.
        PurchaseHarness h(R"({"plans":[{"code":"a","title":"A","price_label":"1"},{"code":"b"}]})");
        EXPECT_EQ(h.open().chosenPlan(), QStringLiteral("a"));
        EXPECT_TRUE(h.state->methodsLine().isEmpty());
    }
    {
        // An empty catalog chooses no plan, so buy is refused on the client without a purchase
        // request.
        PurchaseHarness h(R"({})");
        PurchaseScreenState& s = h.open();
        EXPECT_TRUE(s.chosenPlan().isEmpty());
        s.setEmail(QStringLiteral("a@b.c"));
        run(s.buy());
        EXPECT_EQ(s.message(), QStringLiteral("Введите почту и выберите тариф"));
        EXPECT_EQ(h.server.count(kPurchase), 0);
    }
    {
        PurchaseHarness h;
        // A 503 with an HTML body reads as no connection and leaves the plan list empty.
        h.server.route("GET", kCatalog, StubReply::json(503, "<html>busy</html>"));
        PurchaseScreenState& s = h.open();
        EXPECT_EQ(s.message(), QStringLiteral("Нет связи с сервером"));
        EXPECT_TRUE(s.plans().isEmpty());
    }
}

TEST(PurchaseScreenState, BuyingSendsTheAddressOpensThePageAndPolls) {
    PurchaseHarness h;
    PurchaseScreenState& s = h.open();
    // An address without "@" is refused before any request is sent.
    s.setEmail(QStringLiteral("no-at-sign"));
    run(s.buy());
    EXPECT_EQ(s.message(), QStringLiteral("Введите почту и выберите тариф"));
    EXPECT_EQ(h.server.count(kPurchase), 0);

    s.choosePlan(QStringLiteral("smart-12m"));
    h.startPolling();
    const QJsonObject body = h.lastBody(kPurchase);
    EXPECT_EQ(body.value("email").toString(), QStringLiteral("buyer@mail.ru"));
    EXPECT_EQ(body.value("plan_code").toString(), QStringLiteral("smart-12m"));
    // opened records the URLs the state asked to open: here only the pay_url from the purchase
    // reply.
    EXPECT_EQ(h.opened, QList<QUrl>{QUrl(QStringLiteral("https://pay.example/p/1"))});
    EXPECT_EQ(s.message(), QStringLiteral("Ожидаем оплату. После оплаты вернитесь в приложение."));
    EXPECT_FALSE(s.busy());
}

TEST(PurchaseScreenState, PaidWithAutoLoginClosesAndSignsIn) {
    PurchaseHarness h;
    h.open();
    h.startPolling();
    // Switching the status stub to a paid auto-login settles the next tick. The screen closes and
    // the sign-in callback runs once. h.state is checked because the closed state may already be
    // deleted.
    h.server.route("GET", kStatus, StubReply::json(200, R"({"status":"paid","login":"auto","token":"tok"})"));
    ASSERT_TRUE(waitUntil([&] { return h.signedIn == 1; }));
    EXPECT_EQ(h.navigator.stack().size(), 1) << "the purchase screen has closed";
    EXPECT_TRUE(h.api->signedIn());
    if (h.state)
        EXPECT_FALSE(h.state->polling());
}

// Each settled answer stops the polling and is worded, while the screen stays shown and nobody is
// signed in.
TEST(PurchaseScreenState, SettledStatusesStopThePolling) {
    const struct {
        QByteArray answer;
        int status;
        const char* message;
    } cases[] = {
        {R"({"status":"paid","login":"existing"})", 200,
         "Оплата получена. Эта почта уже у нас есть — войдите кодом или паролем."},
        {R"({"status":"closed"})", 200, "Ссылка на оплату больше не действует. Начните заново."},
        {R"({"status":"unknown"})", 200, "Ссылка на оплату больше не действует. Начните заново."},
        // The backend forgets the claim: the client drops it, and the next tick finds none ("unknown").
        {R"({"error":"not_found"})", 404, "Ссылка на оплату больше не действует. Начните заново."},
    };
    for (const auto& c : cases) {
        PurchaseHarness h;
        PurchaseScreenState& s = h.open();
        h.startPolling();
        h.server.route("GET", kStatus, StubReply::json(c.status, c.answer));
        ASSERT_TRUE(waitUntil([&] { return !s.polling(); })) << c.answer.constData();
        EXPECT_EQ(s.message(), QString::fromUtf8(c.message)) << c.answer.constData();
        EXPECT_EQ(h.signedIn, 0);
        EXPECT_TRUE(s.shown());
    }
}

// Both starts fail with status 429. "try_later" has fixed wording; another code shows "Не
// получилось: " and the code, ignoring the message. No page is opened and no polling starts.
TEST(PurchaseScreenState, FailedStartIsWordedAndDoesNotPoll) {
    const struct {
        QByteArray answer;
        const char* message;
    } cases[] = {
        {R"({"error":"try_later"})", "Слишком много попыток, подождите"},
        {R"({"error":"plan_unavailable","message":"ignored"})", "Не получилось: plan_unavailable"},
    };
    for (const auto& c : cases) {
        PurchaseHarness h;
        h.server.route("POST", kPurchase, StubReply::json(429, c.answer));
        PurchaseScreenState& s = h.open();
        s.setEmail(QStringLiteral("a@b.c"));
        run(s.buy());
        EXPECT_EQ(s.message(), QString::fromUtf8(c.message));
        EXPECT_FALSE(s.polling());
        EXPECT_FALSE(s.busy());
        EXPECT_TRUE(h.opened.isEmpty());
    }
}

TEST(PurchaseScreenState, FailedChecksKeepPollingAndLeavingStopsIt) {
    PurchaseHarness h;
    PurchaseScreenState& s = h.open();
    h.startPolling();
    // A failing check (500) is not settled: polling continues at least two more ticks and the
    // waiting message stays.
    h.server.route("GET", kStatus, StubReply::json(500, ""));
    const int before = h.server.count(kStatus);
    ASSERT_TRUE(waitUntil([&] { return h.server.count(kStatus) >= before + 2; }));
    EXPECT_TRUE(s.polling());
    EXPECT_TRUE(s.message().startsWith(QStringLiteral("Ожидаем оплату")));

    // Waiting until no check is in flight before back, so leaving does not race a status request.
    ASSERT_TRUE(waitUntil([&] { return !s.checking(); }));
    s.back();
    EXPECT_FALSE(s.shown());
    EXPECT_FALSE(s.polling());
    // Flushing deferred deletes shows the state is released once it has left the stack.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(h.state.isNull()) << "a state that left is released";
}
