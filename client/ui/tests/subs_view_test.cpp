// The subscriptions tab on the home screen under the offscreen platform: the cards' looks, the
// auto-renew confirmation, the plan chooser's rows and a checkout, driven by test keys.
#include "home_test.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextDocument>
#include <QtQml/QQmlExtensionPlugin>

// Registers the statically linked QML plugin's types for the HomeScreen loaded below.
Q_IMPORT_QML_PLUGIN(VostrelPlugin)

// Full stacks for leak reports, so that the scene graph's allocations made inside the system's event
// loop meet the suppressions for system libraries (one-frame stacks match nothing).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

using namespace vostrel;
using namespace vostrel::test;
using namespace std::chrono_literals;

namespace {

// Four cards. One is full and active with a plan title. One is in grace, without a title, so its
// plan product is shown. One is app_only with no auto_renew field. One is expired, with markup
// inside next_charge_at.
const QByteArray kCards = R"([
    {"id":"a","title":"Дом","display_id":"1234","plan":{"title":"Год","code":"m12"},"status":"active",
     "expires_at":"2026-02-01","auto_renew":true,"next_charge_at":"2026-01-31"},
    {"id":"b","plan":{"product":"VPN"},"status":"grace","expires_at":"2026-03-01","auto_renew":false},
    {"id":"c","title":"Подарок","status":"active","expires_at":"2026-04-01","app_only":true},
    {"id":"d","title":"Старая","status":"expired","expires_at":"2026-05-01","auto_renew":true,"next_charge_at":"<b>скоро</b>"}])";

// The home screen in a window, showing the subscriptions tab.
class SubsView {
public:
    // Loads the whole HomeScreen and switches to tab index 1 only after the window is shown. It
    // then waits for the tab item. That wait's result is discarded, and ready() checks again.
    explicit SubsView(HomeScreenState* home) {
        engine_.addImportPath(QStringLiteral("qrc:/"));
        engine_.setInitialProperties({{QStringLiteral("screenState"), QVariant::fromValue(home)}});
        engine_.loadData(R"(
            import QtQuick
            import QtQuick.Controls
            import Vostrel
            ApplicationWindow {
                id: window
                required property HomeScreenState screenState
                width: 480
                height: 900
                visible: true
                HomeScreen { anchors.fill: parent; screenState: window.screenState }
            })");
        root_ = engine_.rootObjects().isEmpty() ? nullptr : engine_.rootObjects().first();
        window_ = qobject_cast<QQuickWindow*>(root_);
        if (window_)
            QTest::qWaitForWindowExposed(window_);
        home->setTabIndex(1);
        waitUntil([&] { return find(QStringLiteral("subscriptions-tab")) != nullptr; });
    }
    ~SubsView() {
        const auto roots = engine_.rootObjects();
        for (QObject* object : roots)
            delete object;
        // Flushes deferred deletions queued while the roots were deleted, so they run while the
        // engine member still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool ready() const { return window_ && find(QStringLiteral("subscriptions-tab")); }

    // The visible item with this key under an item (the whole window by default).
    QQuickItem* find(const QString& key, QQuickItem* from = nullptr) const {
        QQuickItem* item = from ? from : window_->contentItem();
        if (!item->isVisible())
            return nullptr;
        if (item->objectName() == key)
            return item;
        const auto children = item->childItems();
        for (QQuickItem* child : children)
            if (QQuickItem* found = find(key, child))
                return found;
        return nullptr;
    }
    // Searches inside one card, so keys that repeat in every card resolve to that card's item.
    QQuickItem* in(const QString& card, const QString& key) const {
        QQuickItem* c = find(card);
        return c ? find(key, c) : nullptr;
    }
    // The "<hidden>" text lets an absent item be compared as a string in the expectation tables.
    QString text(const QString& card, const QString& key) const {
        QQuickItem* item = in(card, key);
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    }
    // A rich text as the reader sees it.
    QString plain(const QString& card, const QString& key) const {
        // Parses the label as HTML and takes the plain text. Escaped angle brackets therefore read
        // as literal characters, while real tags vanish.
        QTextDocument doc;
        doc.setHtml(text(card, key));
        return doc.toPlainText();
    }
    QString text(const QString& key) const {
        QQuickItem* item = find(key);
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    }
    // A popup (dialog, sheet) done with its opening or closing transition.
    bool popupOpen(const char* name, bool open) const {
        // The popup is found among the root's QObject descendants by object name. Opening waits
        // for "opened". Closing waits for "visible" to turn false, since a popup still in its
        // closing transition takes taps.
        QObject* popup = root_->findChild<QObject*>(QString::fromLatin1(name));
        // Closed means gone from the screen: a closing popup still takes the taps.
        return popup && waitUntil([&] {
            return open ? popup->property("opened").toBool() : !popup->property("visible").toBool();
        });
    }
    // Refuses a null or disabled item without clicking, so the caller's ASSERT fails instead of a
    // click landing elsewhere. The click goes to the item's centre in scene coordinates.
    bool tap(QQuickItem* item) {
        if (!item || !item->isEnabled())
            return false;
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        return true;
    }
    void key(Qt::Key key) { QTest::keyClick(window_, key); }
    // A finger pulling the list down from its top.
    void pullDown(int by) {
        // Presses at y 200 and moves down in 10-pixel steps 10 ms apart. For by=200 that is 20
        // moves, ending at y 400, followed by a release.
        QPoint at(window_->width() / 2, 200);
        QTest::mousePress(window_, Qt::LeftButton, Qt::NoModifier, at);
        for (int moved = 0; moved < by; moved += 10) {
            at.ry() += 10;
            QTest::mouseMove(window_, at, 10);
        }
        QTest::mouseRelease(window_, Qt::LeftButton, Qt::NoModifier, at, 10);
    }
    // A short wait so bindings and layout catch up with the last change.
    void settle() { QTest::qWait(30); }

private:
    QQmlApplicationEngine engine_;
    QObject* root_ = nullptr;
    QQuickWindow* window_ = nullptr;
};

}  // namespace

TEST(SubsView, Cards) {
    HomeHarness h;
    h.lists(kCards, "[]");
    auto home = h.loaded();
    SubsView view(home.get());
    ASSERT_TRUE(view.ready());
    view.settle();
    EXPECT_FALSE(view.find("no-subscriptions"));
    EXPECT_FALSE(view.find("busy-bar"));
    EXPECT_FALSE(view.find("message"));
    EXPECT_TRUE(view.find("buy-subscription"));
    EXPECT_TRUE(view.find("plus-icon"));
    // With at least one card, the list shows the buy button, its icon and the note about card
    // payment, but no empty text, busy bar or message.
    EXPECT_EQ(view.text("card-note"), "При оплате картой включается автопродление.");

    const struct {
        const char* card;
        const char* title;
        const char* dot;
        const char* status;
        const char* id;
        const char* plan;
        const char* until;
        const char* autoRenew;  // the whole line as read
        bool gift;
        const char* renew;
        bool stop;
    } cases[] = {
        {"card-0", "Дом", "status-dot-active", "Активна", "ID 1234", " · Год", "01.02.2026",
         "Автопродление: включено, следующее списание 31.01.2026", false, "Продлить", true},
        {"card-1", "VPN", "status-dot-other", "Оплата задерживается", "ID ", "<hidden>", "01.03.2026",
         "Автопродление: выключено", false, "Продлить", false},
        {"card-2", "Подарок", "status-dot-active", "Активна", "ID ", "<hidden>", "01.04.2026", "Автопродление: выключено",
         true, "Оформить подписку", false},
        // A backend text that is no date stays as it came, markup included.
        {"card-3", "Старая", "status-dot-other", "Истекла", "ID ", "<hidden>", "01.05.2026",
         "Автопродление: включено, следующее списание <b>скоро</b>", false, "Продлить", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        const QString card = QString::fromLatin1(c.card);
        ASSERT_TRUE(view.find(card));
        EXPECT_EQ(view.text(card, "card-title"), QString::fromUtf8(c.title));
        EXPECT_TRUE(view.in(card, QString::fromLatin1(c.dot)));
        EXPECT_EQ(view.text(card, "card-status"), QString::fromUtf8(c.status));
        EXPECT_EQ(view.text(card, "card-id"), QString::fromUtf8(c.id));
        EXPECT_EQ(view.text(card, "card-plan"), QString::fromUtf8(c.plan));
        EXPECT_EQ(view.text(card, "card-until"), QString::fromUtf8(c.until));
        EXPECT_EQ(view.plain(card, "card-auto-renew"), QString::fromUtf8(c.autoRenew));
        EXPECT_EQ(view.in(card, "card-gift") != nullptr, c.gift);
        EXPECT_EQ(view.text(card, "card-renew"), QString::fromUtf8(c.renew));
        EXPECT_EQ(view.in(card, "card-stop-auto-renew") != nullptr, c.stop);
    }
    // Active and other statuses must have different dot colours, not just different object names.
    const QColor green = view.in("card-0", "status-dot-active")->property("color").value<QColor>();
    const QColor amber = view.in("card-1", "status-dot-other")->property("color").value<QColor>();
    EXPECT_NE(green, amber);

    // An empty list after a reload.
    h.lists("[]", "[]");
    // Reloading the home with empty lists must switch the view to the empty text while keeping the
    // buy button.
    run(home->load());
    view.settle();
    EXPECT_EQ(view.text("no-subscriptions"), "Подписок пока нет.");
    EXPECT_FALSE(view.find("card-0"));
    EXPECT_TRUE(view.find("buy-subscription"));
}

// The 300 ms delay on the disable request keeps the busy bar visible long enough to check the
// disabled buttons.
TEST(SubsView, StopAutoRenew) {
    HomeHarness h;
    h.lists(kCards, "[]");
    const QByteArray path = "/api/cabinet/subscriptions/a/autorenew-disable/";
    StubReply slow = StubReply::json(200, "{}");
    slow.delay = 300ms;
    h.server.route("POST", path, slow);
    auto home = h.loaded();
    SubsView view(home.get());
    ASSERT_TRUE(view.ready());
    view.settle();

    // Cancelled by its button, then dismissed by Escape: nothing is sent.
    for (const bool byButton : {true, false}) {
        // The dialog text repeats the card's expiry date in day.month.year form.
        ASSERT_TRUE(view.tap(view.in("card-0", "card-stop-auto-renew")));
        ASSERT_TRUE(view.popupOpen("stop-auto-renew-dialog", true));
        EXPECT_EQ(view.text("stop-auto-renew-text"),
                  "Подписка будет действовать до 01.02.2026, дальше её нужно будет продлить вручную.");
        if (byButton)
            ASSERT_TRUE(view.tap(view.find("stop-auto-renew-cancel")));
        else
            view.key(Qt::Key_Escape);
        ASSERT_TRUE(view.popupOpen("stop-auto-renew-dialog", false));
    }
    // Both the cancel button and Escape leave the request count at zero.
    EXPECT_EQ(h.server.count(path), 0);

    // Confirmed: busy while the request runs, then the message and the reloaded card.
    h.lists(R"([{"id":"a","title":"Дом","status":"active","expires_at":"2026-02-01","auto_renew":false}])", "[]");
    // After confirmation, the reload fetches the list routed just above, so card-0 comes back with
    // auto-renew off and without its stop button.
    ASSERT_TRUE(view.tap(view.in("card-0", "card-stop-auto-renew")));
    ASSERT_TRUE(view.popupOpen("stop-auto-renew-dialog", true));
    ASSERT_TRUE(view.tap(view.find("stop-auto-renew-confirm")));
    ASSERT_TRUE(waitUntil([&] { return view.find("busy-bar") != nullptr; }));
    // While the request runs, the renew and buy buttons are disabled.
    EXPECT_FALSE(view.in("card-0", "card-renew")->isEnabled());
    EXPECT_FALSE(view.find("buy-subscription")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return view.find("busy-bar") == nullptr; }));
    EXPECT_EQ(h.server.count(path), 1);
    EXPECT_EQ(view.text("message"), "Автопродление отключено.");
    EXPECT_EQ(view.plain("card-0", "card-auto-renew"), "Автопродление: выключено");
    EXPECT_FALSE(view.in("card-0", "card-stop-auto-renew"));
    EXPECT_TRUE(view.find("buy-subscription")->isEnabled());
}

// With a 5000 bonus, the monthly 29900 shows 24900 as "249 ₽". The yearly 299000 shows 294000 as
// "2 940 ₽", with no-break spaces as the separators. The yearly note reads 17 % and is marked as
// the user's, because the card's plan code is m12. The monthly row has no note.
TEST(SubsView, PlanSheet) {
    HomeHarness h;
    // One card, so that the buy button under it stays in sight.
    h.lists(R"([{"id":"a","display_id":"1234","plan":{"code":"m12"},"status":"active","expires_at":"2026-02-01"}])", "[]");
    h.server.route("GET", "/api/cabinet/plans/", StubReply::json(200, R"({"plans":[
        {"code":"m1","title":"Месяц","price_minor":29900,"price_label":"299 ₽","duration_unit":"months","duration_value":1},
        {"code":"m12","title":"Год","price_minor":299000,"price_label":"2990 ₽","duration_unit":"months","duration_value":12}]})"));
    h.server.route("GET", "/api/cabinet/app/bonus/", StubReply::json(200, R"({"balance_minor":5000,"balance_label":"50 ₽"})"));
    h.server.route("POST", "/api/cabinet/app/checkout/", StubReply::json(200, R"({"pay_url":"https://pay.example/p/9"})"));
    auto home = h.loaded();
    SubsView view(home.get());
    ASSERT_TRUE(view.ready());
    view.settle();

    ASSERT_TRUE(view.tap(view.in("card-0", "card-renew")));
    ASSERT_TRUE(view.popupOpen("plan-sheet", true));
    EXPECT_EQ(view.text("sheet-title"), "Продлить подписку 1234");
    EXPECT_EQ(view.text("bonus-title"), "Списать бонусы (50 ₽)");
    ASSERT_TRUE(view.find("bonus-switch"));
    EXPECT_TRUE(view.find("bonus-switch")->property("checked").toBool());

    const QString nbsp(QChar(0x00A0));
    struct Row {
        const char* key;
        const char* title;
        QString note, price;
        const char* label;
    };
    const Row withBonus[] = {
        {"plan-0", "Месяц", "<hidden>", "249" + nbsp + "₽", "299 ₽"},
        {"plan-1", "Год", "249" + nbsp + "₽ в месяц · выгода 17 % · ваш тариф", "2" + nbsp + "940" + nbsp + "₽", "2990 ₽"},
    };
    const Row withoutBonus[] = {
        {"plan-0", "Месяц", "<hidden>", "<hidden>", "299 ₽"},
        {"plan-1", "Год", "249" + nbsp + "₽ в месяц · выгода 17 % · ваш тариф", "<hidden>", "2990 ₽"},
    };
    // With bonus prices shown, the full price label is struck out. Without them it is plain.
    const auto expectRows = [&](const Row(&rows)[2], bool struck) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.key);
            const QString key = QString::fromLatin1(r.key);
            ASSERT_TRUE(view.find(key));
            EXPECT_EQ(view.text(key, "plan-title"), QString::fromUtf8(r.title));
            EXPECT_EQ(view.text(key, "plan-note"), r.note);
            EXPECT_EQ(view.text(key, "plan-price"), r.price);
            EXPECT_EQ(view.text(key, "plan-label"), QString::fromUtf8(r.label));
            EXPECT_EQ(view.in(key, "plan-label")->property("font").value<QFont>().strikeOut(), struck);
        }
    };
    expectRows(withBonus, true);

    // The switch off: full prices only; the choice sends the flag cleared and opens the payment page.
    ASSERT_TRUE(view.tap(view.find("bonus-switch")));
    // Lets the rows rebind after the switch before they are read.
    view.settle();
    expectRows(withoutBonus, false);
    // plan-1 is m12. The checkout carries the card's id "a" and a cleared bonus flag, and the
    // answer's pay_url is opened.
    ASSERT_TRUE(view.tap(view.find("plan-1")));
    ASSERT_TRUE(waitUntil([&] { return h.opened.size() == 1; }));
    EXPECT_EQ(h.opened.at(0), QUrl("https://pay.example/p/9"));
    const QJsonObject sent = h.lastBody("/api/cabinet/app/checkout/");
    EXPECT_EQ(sent["plan_code"], QJsonValue("m12"));
    EXPECT_EQ(sent["subscription_id"], QJsonValue("a"));
    EXPECT_EQ(sent["use_bonus"], QJsonValue(false));
    ASSERT_TRUE(view.popupOpen("plan-sheet", false));
    ASSERT_TRUE(waitUntil([&] { return view.find("message") != nullptr; }));
    EXPECT_EQ(view.text("message"), "Оплатите на открывшейся странице и вернитесь — срок обновится сам. Если не обновился, потяните список вниз.");

    // Dismissed without a choice: no checkout.
    ASSERT_TRUE(view.tap(view.find("buy-subscription")));
    ASSERT_TRUE(view.popupOpen("plan-sheet", true));
    EXPECT_EQ(view.text("sheet-title"), "Новая подписка");
    view.key(Qt::Key_Escape);
    ASSERT_TRUE(view.popupOpen("plan-sheet", false));
    view.settle();
    // The count stays at the one checkout made earlier, so the dismissal sent nothing.
    EXPECT_EQ(h.server.count("/api/cabinet/app/checkout/"), 1);
}

// Pulling the list down reloads the home screen's data; the spinner stays until the reload is over.
TEST(SubsView, PullToRefresh) {
    HomeHarness h;
    h.lists(kCards, "[]");
    auto home = h.loaded();
    SubsView view(home.get());
    ASSERT_TRUE(view.ready());
    view.settle();
    StubReply slow = StubReply::json(200, R"([{"id":"z","title":"Новая","status":"active","expires_at":"2027-01-01"}])");
    slow.delay = 600ms;
    h.server.route("GET", "/api/cabinet/subscriptions/", slow);
    const int before = h.server.count("/api/cabinet/subscriptions/");
    view.pullDown(200);
    // The pull must trigger exactly one more subscriptions request beyond those made while
    // loading.
    ASSERT_TRUE(waitUntil([&] { return h.server.count("/api/cabinet/subscriptions/") == before + 1; }));
    EXPECT_TRUE(view.find("refresh-indicator"));
    ASSERT_TRUE(waitUntil([&] { return view.text("card-0", "card-title") == "Новая"; }));
    EXPECT_TRUE(waitUntil([&] { return !view.find("refresh-indicator"); }));
    EXPECT_FALSE(view.find("card-1"));
}
