// The friends tab: loading the referral summary and its failure wordings, what the summary shows,
// sharing and copying the link, the QR code item, and the tab's view offscreen.
#include "friendstabstate.h"
#include "home_test.h"
#include "vrqrcode.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QUrlQuery>
#include <QPainter>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>

// Registers the statically linked QML module, so the engine in FriendsView can resolve "import
// Vostrel" and the FriendsTab type.
Q_IMPORT_QML_PLUGIN(VostrelPlugin)

using namespace vostrel;
using namespace vostrel::test;
using namespace std::chrono_literals;

namespace {

// The referral summary route; each test stubs GET on it with the reply under test.
const QByteArray kPath = "/api/cabinet/referrals/";

// Builds a summary answer with `rows` accrual rows numbered from 0, so row i reads "Оплата друга
// i" and "+i ₽"; the fixed link and counts let the tests compare exact strings.
QByteArray summaryWith(int rows) {
    QJsonArray list;
    for (int i = 0; i < rows; ++i)
        list.append(QJsonObject{{"title", QStringLiteral("Оплата друга %1").arg(i)}, {"amount", QStringLiteral("+%1 ₽").arg(i)}});
    return json(QJsonObject{{"referrals",
                             QJsonObject{{"invite_link", "https://vostrel.example/i/ABC"},
                                         {"referrals_count", 4},
                                         {"accruals_count", 30},
                                         {"available_label", "1 250 ₽"},
                                         {"accrual_rows", list}}}});
}

// Records what the tab copies and shares through the injected callbacks, so neither the system
// clipboard nor a mail client is touched.
struct FriendsHarness : ScreenHarness {
    QStringList copied;
    QStringList shared;

    // Waits until the first load is over, whether it succeeded or failed, so every caller starts
    // from a settled tab.
    std::unique_ptr<FriendsTabState> make() {
        auto tab = std::make_unique<FriendsTabState>(
            services(), [this](const QString& t) { copied.append(t); }, [this](const QString& t) { shared.append(t); });
        EXPECT_TRUE(waitUntil([&] { return !tab->loading(); }));
        return tab;
    }
};

}  // namespace

TEST(FriendsTab, SummaryAsShown) {
    FriendsHarness h;
    h.server.route("GET", kPath, StubReply::json(200, summaryWith(30)));
    auto tab = h.make();
    EXPECT_TRUE(tab->linkShown());
    EXPECT_EQ(tab->link(), "https://vostrel.example/i/ABC");
    EXPECT_EQ(tab->referralsCount(), "4");
    EXPECT_EQ(tab->accrualsCount(), "30");
    EXPECT_EQ(tab->availableLabel(), "1 250 ₽");
    const QVariantList rows = tab->accruals();
    // Thirty rows are served but twenty are listed; the first is row 0 and the last row 19 ("+19
    // ₽"), so the list is cut at its end.
    ASSERT_EQ(rows.size(), 20);
    EXPECT_EQ(rows.first().toMap().value("title").toString(), "Оплата друга 0");
    EXPECT_EQ(rows.last().toMap().value("amount").toString(), "+19 ₽");

    // Copy puts exactly the link on the clipboard and says so; share hands over the fixed message.
    QSignalSpy notices(&h.navigator, &Navigator::noticed);
    tab->copyLink();
    EXPECT_EQ(h.copied, QStringList{"https://vostrel.example/i/ABC"});
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().at(0).toString(), "Ссылка скопирована");
    tab->share();
    EXPECT_EQ(h.shared, QStringList{"Дарю тебе 3 дня Вострель бесплатно и 50 ₽ на первую оплату. Мне тоже начислят "
                                    "бонус, если останешься. Забирай: https://vostrel.example/i/ABC"});
}

// Built with services only, the tab copies to the application clipboard and shares by opening a
// mailto URL.
TEST(FriendsTab, SystemClipboardAndMailShare) {
    ScreenHarness h;
    h.server.route("GET", kPath, StubReply::json(200, summaryWith(0)));
    FriendsTabState tab(h.services());
    ASSERT_TRUE(waitUntil([&] { return !tab.loading(); }));
    tab.copyLink();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://vostrel.example/i/ABC");
    tab.share();
    ASSERT_EQ(h.opened.size(), 1);
    EXPECT_EQ(h.opened.first().scheme(), "mailto");
    // The fully decoded body must equal message(), so the link and the Cyrillic text survive URL
    // encoding.
    EXPECT_EQ(QUrlQuery(h.opened.first()).queryItemValue("body", QUrl::FullyDecoded), tab.message());
}

// Missing counts read "0" and the available sum "0 ₽"; a null or absent link hides it, a number
// sent as the link shows as its text, and 1.5 accruals shows as "1.5".
TEST(FriendsTab, SparseSummaries) {
    const struct {
        const char* answer;
        bool linkShown;
        QString link, referrals, accruals, available;
    } cases[] = {
        {R"({"referrals":{"invite_link":"L"}})", true, "L", "0", "0", "0 ₽"},
        {R"({"referrals":{"invite_link":null,"referrals_count":2}})", false, "", "2", "0", "0 ₽"},
        {R"({"referrals":{}})", false, "", "0", "0", "0 ₽"},
        {R"({"referrals":{"invite_link":12345,"accruals_count":1.5}})", true, "12345", "0", "1.5", "0 ₽"},
    };
    for (const auto& c : cases) {
        FriendsHarness h;
        h.server.route("GET", kPath, StubReply::json(200, c.answer));
        auto tab = h.make();
        EXPECT_TRUE(tab->summary().has_value()) << c.answer;
        EXPECT_EQ(tab->linkShown(), c.linkShown) << c.answer;
        EXPECT_EQ(tab->link(), c.link) << c.answer;
        EXPECT_EQ(tab->referralsCount(), c.referrals) << c.answer;
        EXPECT_EQ(tab->accrualsCount(), c.accruals) << c.answer;
        EXPECT_EQ(tab->availableLabel(), c.available) << c.answer;
        EXPECT_TRUE(tab->accruals().isEmpty());
    }
}

// A hang-up and an HTTP 500 get different wordings; in both the spinner goes off and no summary is
// set.
TEST(FriendsTab, FailedLoadsKeepThePreviousSummary) {
    const struct {
        StubReply reply;
        QString error;
    } cases[] = {
        {StubReply{.hangUp = true}, "Нет связи с сервером"},
        {StubReply::json(500, R"({"error":"server"})"), "Не удалось загрузить"},
    };
    for (const auto& c : cases) {
        FriendsHarness h;
        h.server.route("GET", kPath, c.reply);
        auto tab = h.make();
        EXPECT_EQ(tab->error(), c.error);
        EXPECT_FALSE(tab->spinner());
        EXPECT_FALSE(tab->summary().has_value());

        // A success shows the summary and clears the line; a later failure keeps the summary.
        h.server.route("GET", kPath, StubReply::json(200, summaryWith(1)));
        tab->pullRefresh();
        EXPECT_TRUE(tab->refreshing());
        ASSERT_TRUE(waitUntil([&] { return !tab->refreshing(); }));
        EXPECT_TRUE(tab->error().isEmpty());
        EXPECT_TRUE(tab->linkShown());
        // The failing reply is routed again and load() is awaited directly: the error returns
        // while the link and the single row from the success stay.
        h.server.route("GET", kPath, c.reply);
        run(tab->load());
        EXPECT_EQ(tab->error(), c.error);
        EXPECT_TRUE(tab->linkShown());
        EXPECT_EQ(tab->accruals().size(), 1);
    }
}

// A 200 answer with no "referrals" object makes load() throw AnswerError; unlike a network or
// server failure it sets no error line, and the spinner stays on with no summary.
TEST(FriendsTab, AnswerWithoutSummaryIsNotShown) {
    FriendsHarness h;
    h.server.route("GET", kPath, StubReply::json(200, R"({"ok":true})"));
    FriendsTabState tab(h.services(), [](const QString&) {}, [](const QString&) {});
    EXPECT_THROW(run(tab.load()), AnswerError);
    ASSERT_TRUE(waitUntil([&] { return !tab.loading(); }));
    EXPECT_TRUE(tab.spinner());
    EXPECT_FALSE(tab.summary().has_value());
    EXPECT_TRUE(tab.error().isEmpty());
}

namespace {

// The item painted into an image of its size: the count of black and of white pixels.
std::pair<int, int> inked(VrQrCode& qr) {
    // Sized from the item, so each painted pixel is counted once; the transparent fill means
    // unpainted pixels count as neither colour.
    QImage image(int(qr.width()), int(qr.height()), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        qr.paint(&painter);
    }
    int black = 0, white = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // qRgb carries full alpha, so only opaque pure black and pure white are counted.
            black += p == qRgb(0, 0, 0);
            white += p == qRgb(255, 255, 255);
        }
    return {black, white};
}

}  // namespace

TEST(QrCode, ModulesFollowTheText) {
    VrQrCode qr;
    qr.setSize(QSizeF(200, 200));
    // With no text there is no symbol: zero modules and nothing painted.
    EXPECT_EQ(qr.modules(), 0);
    EXPECT_EQ(inked(qr), std::make_pair(0, 0));

    // Version 1 is 21 modules wide; a longer text needs a larger version.
    qr.setText("https://vostrel.example/i/ABC");
    const int small = qr.modules();
    EXPECT_GE(small, 21);
    // QR symbols are 17 + 4 × version modules wide, so the remainder must be zero; version 1 gives
    // 21.
    EXPECT_EQ((small - 17) % 4, 0);
    // The three finder patterns: dark corners, a light ring inside.
    for (const auto& [x, y] : {std::pair{0, 0}, {small - 1, 0}, {0, small - 1}})
        EXPECT_TRUE(qr.dark(x, y)) << x << "," << y;
    // (1,1) lies on the light ring of the top-left finder pattern and (3,3) in its dark centre.
    EXPECT_FALSE(qr.dark(1, 1));
    EXPECT_TRUE(qr.dark(3, 3));
    const auto [black, white] = inked(qr);
    // Each colour covers over a quarter of the 200×200 image and together they cover all of it, so
    // the symbol fills the item with opaque paint.
    EXPECT_GT(black, 200 * 200 / 4);
    EXPECT_GT(white, 200 * 200 / 4);
    EXPECT_EQ(black + white, 200 * 200);

    // Three hundred characters cannot fit the version the link used, so the module count grows.
    qr.setText(QString(300, u'x'));
    EXPECT_GT(qr.modules(), small);

    // A quiet zone stays white all round.
    qr.setText("https://vostrel.example/i/ABC");
    // With a 10 px margin, rows and columns 5 and 194 lie inside the margin on every side and must
    // be white, while (10,10) is the first dark pixel of the top-left finder corner.
    qr.setMargin(10);
    QImage image(200, 200, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        qr.paint(&painter);
    }
    for (int i = 0; i < 200; ++i)
        for (const QPoint p : {QPoint(i, 5), QPoint(5, i), QPoint(i, 194), QPoint(194, i)})
            ASSERT_EQ(image.pixel(p), qRgb(255, 255, 255)) << p.x() << "," << p.y();
    EXPECT_EQ(image.pixel(10, 10), qRgb(0, 0, 0));

    // Clearing the text goes back to zero modules and an empty paint.
    qr.setText("");
    EXPECT_EQ(qr.modules(), 0);
    EXPECT_EQ(inked(qr), std::make_pair(0, 0));
}

TEST(FriendsView, ContentByTheSummary) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    // The 300 ms delay keeps the loading placeholder up long enough to check it before the content
    // replaces it.
    h.server.route("GET", kPath, StubReply{.status = 200, .body = summaryWith(3), .delay = 300ms});
    auto home = h.loaded();
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.setInitialProperties({{"home", QVariant::fromValue(home.get())}});
    engine.loadData(R"(import QtQuick
        import QtQuick.Controls
        import Vostrel
        ApplicationWindow {
            id: w
            required property HomeScreenState home
            width: 480; height: 1400; visible: true
            FriendsTab { anchors.fill: parent; home: w.home }
        })");
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Looks items up by key in the window's content; text() gives "<hidden>" for an absent item,
    // so a failed comparison shows it was missing.
    const auto find = [&](const QString& key) { return Window::findIn(window->contentItem(), key); };
    const auto text = [&](const QString& key) {
        QQuickItem* item = find(key);
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    };

    EXPECT_TRUE(find("friends-loading"));
    EXPECT_FALSE(find("friends-content"));
    ASSERT_TRUE(waitUntil([&] { return find("friends-content") != nullptr; }));
    EXPECT_FALSE(find("friends-loading"));
    EXPECT_EQ(text("stat-referrals"), "4");
    EXPECT_EQ(text("stat-accruals"), "30");
    EXPECT_EQ(text("stat-available"), "1 250 ₽");
    // Three rows served give keys accrual-0 to accrual-2 and no accrual-3.
    EXPECT_TRUE(find("accrual-2"));
    EXPECT_FALSE(find("accrual-3"));
    QQuickItem* qr = find("invite-qr");
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->property("text").toString(), "https://vostrel.example/i/ABC");
    EXPECT_GE(qr->property("modules").toInt(), 21);
    // The QR item is 200 wide in this layout.
    EXPECT_EQ(qr->width(), 200);

    // Pull-to-refresh with an answer without a link: only the headline and the offer stay.
    h.server.route("GET", kPath, StubReply::json(200, R"({"referrals":{"referrals_count":4}})"));
    // The FriendsTabState is a child of the QML tab item; it is fetched to start refreshes
    // directly.
    auto* tab = find("friends-tab");
    ASSERT_TRUE(tab);
    auto* state = tab->findChild<FriendsTabState*>();
    ASSERT_TRUE(state);
    state->pullRefresh();
    // With no link the content block goes, while the headline stays and no error is shown.
    ASSERT_TRUE(waitUntil([&] { return find("friends-content") == nullptr; }));
    EXPECT_TRUE(find("friends-headline"));
    EXPECT_FALSE(find("friends-error"));
    EXPECT_FALSE(find("invite-qr"));

    // A failed reload words the error under the offer.
    h.server.route("GET", kPath, StubReply::json(500, "{}"));
    state->pullRefresh();
    ASSERT_TRUE(waitUntil([&] { return find("friends-error") != nullptr; }));
    EXPECT_EQ(text("friends-error"), "Не удалось загрузить");
    // Root objects are deleted and deferred deletes flushed while home is still alive, so the
    // window never outlives the state it binds to.
    for (QObject* object : engine.rootObjects())
        delete object;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
