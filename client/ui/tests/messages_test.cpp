// The messages tab and the support thread screen: rows computed from the inbox, the taps and their
// requests, sending in new and existing threads with the failure wordings, and both views offscreen.
#include "home_test.h"
#include "messagestabstate.h"
#include "threadscreenstate.h"

#include "format.h"

#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(VostrelPlugin)

using namespace vostrel;
using namespace vostrel::test;
using namespace std::chrono_literals;

namespace {

// Fixture inbox: announcements 7 and 8 are pinned and 1 and 2 are not, 8 has the unparseable date
// "x", and 2 and 7 lack "read". Threads t2 and t3 have a null and an empty subject, t3 has no
// "unread", and only t1 has messages.
const QByteArray kInbox = R"({
  "announcements": [
    {"id": 1, "title": "Плановые работы", "body": "Ночью", "created_at": "2026-03-04T10:00:00", "read": true},
    {"id": 2, "title": "Новые серверы", "body": "Быстрее", "created_at": "2026-03-05T10:00:00"},
    {"id": 7, "title": "Важно", "body": "Обновите", "created_at": "2026-03-06T10:00:00", "pinned": true},
    {"id": 8, "title": "Тоже важно", "body": "Прочтите", "created_at": "x", "pinned": true, "read": true}
  ],
  "threads": [
    {"id": "t1", "subject": "Не подключается", "unread": 3, "created_at": "2026-02-01T09:05:00",
     "messages": [{"sender": "user", "body": "Помогите", "created_at": "2026-02-01T09:05:00"},
                  {"sender": "support", "body": "Проверьте\nключ", "created_at": "2026-02-01T09:15:00"}]},
    {"id": "t2", "subject": null, "unread": 0, "created_at": "2026-02-01T09:05:00"},
    {"id": "t3", "subject": "", "created_at": "2026-02-01T09:05:00"}
  ]
})";

// A tab on a fixed inbox whose reloads are counted.
struct TabHarness : ScreenHarness {
    std::optional<QJsonObject> inbox;
    int reloads = 0;

    TabHarness() { navigator.setRoot(QStringLiteral("HomeScreen"), nullptr); }
    std::unique_ptr<MessagesTabState> make() {
        return std::make_unique<MessagesTabState>(
            services(), [this] { return inbox; },
            [this]() -> QCoro::Task<> {
                ++reloads;
                co_return;
            });
    }
};

// Collects one named value from each row as a string: booleans become "true" or "false" and
// numbers become digits, so rows compare as plain QStringLists.
QStringList field(const QVariantList& rows, const char* name) {
    QStringList out;
    for (const QVariant& row : rows)
        out.append(row.toMap().value(QString::fromLatin1(name)).toString());
    return out;
}

}  // namespace

TEST(MessagesTab, LastMessageLine) {
    const QString eighty(80, u'я');
    const struct {
        const char* thread;
        QString line;
    } cases[] = {
        {R"({"created_at":"2026-02-01T09:05:00"})", "01.02 09:05"},
        {R"({"created_at":"вчера","messages":[]})", ""},
        {R"({"messages":[{"sender":"support","body":"Готово"}]})", "Готово"},
        {R"({"messages":[{"sender":"support","body":"x"},{"sender":"user","body":"Спасибо"}]})", "Вы: Спасибо"},
        {R"({"messages":[{"sender":"support","body":"раз\nдва\r\nтри"}]})", "раз два три"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(threadLastLine(object(c.thread)), c.line) << c.thread;

    const auto withBody = [](const QString& body) {
        return QJsonObject{{"messages", QJsonArray{QJsonObject{{"sender", "user"}, {"body", body}}}}};
    };
    // 80 characters pass whole; at 81 the first 80 are kept and U+2026 is appended.
    EXPECT_EQ(threadLastLine(withBody(eighty)), "Вы: " + eighty);
    EXPECT_EQ(threadLastLine(withBody(eighty + "ю")), "Вы: " + eighty + QChar(0x2026));
}

TEST(MessagesTab, RowsFromTheInbox) {
    TabHarness h;

    // Before the first load: no announcements, support available, no threads.
    auto tab = h.make();
    EXPECT_TRUE(tab->enabled());
    EXPECT_TRUE(tab->announcements().isEmpty());
    EXPECT_TRUE(tab->threads().isEmpty());

    // Pinned first, each group in document order; titles, bodies with dates, badges.
    h.inbox = QJsonDocument::fromJson(kInbox).object();
    tab->inboxChanged();
    const QVariantList ann = tab->announcements();
    // Pinned 7 and 8 come first, then 1 and 2, each group in fixture order. A missing "read"
    // counts as false.
    EXPECT_EQ(field(ann, "id"), QStringList({"7", "8", "1", "2"}));
    EXPECT_EQ(field(ann, "pinned"), QStringList({"true", "true", "false", "false"}));
    EXPECT_EQ(field(ann, "read"), QStringList({"false", "true", "true", "false"}));
    EXPECT_EQ(field(ann, "body").at(0), "Обновите\n" + dateRu(QJsonValue("2026-03-06T10:00:00")));
    // An unparseable date is appended as it stands, so "x" follows the body on its own line.
    EXPECT_EQ(field(ann, "body").at(1), "Прочтите\nx");
    const QVariantList threads = tab->threads();
    // A null or empty subject falls back to "Обращение". The subtitle is the last line, and badge
    // is true only for a positive unread count; t3, with no "unread", has none.
    EXPECT_EQ(field(threads, "title"), QStringList({"Не подключается", "Обращение", "Обращение"}));
    EXPECT_EQ(field(threads, "subtitle"), QStringList({"Проверьте ключ", "01.02 09:05", "01.02 09:05"}));
    EXPECT_EQ(field(threads, "badge"), QStringList({"true", "false", "false"}));
    EXPECT_EQ(field(threads, "unread").at(0), "3");

    // Support messaging off: the announcements stay, the threads go.
    h.inbox->insert("enabled", false);
    tab->inboxChanged();
    EXPECT_FALSE(tab->enabled());
    EXPECT_EQ(tab->announcements().size(), 4);
    EXPECT_TRUE(tab->threads().isEmpty());
}

TEST(MessagesTab, AnnouncementTapMarksReadThenReloads) {
    const struct {
        int status;
        int reloads;
    } cases[] = {{200, 1}, {500, 0}};
    for (const auto& c : cases) {
        TabHarness h;
        h.inbox = QJsonDocument::fromJson(kInbox).object();
        h.server.route("POST", "/api/cabinet/inbox/announcements/7/read/", StubReply::json(c.status, "{}"));
        auto tab = h.make();
        run(tab->readAnnouncement(0));  // the first pinned one
        EXPECT_EQ(h.server.count("/api/cabinet/inbox/announcements/7/read/"), 1);
        EXPECT_EQ(h.reloads, c.reloads) << c.status;
    }
}

TEST(MessagesTab, ThreadsOpenTheirScreenAndReloadWhenItCloses) {
    TabHarness h;
    h.inbox = QJsonDocument::fromJson(kInbox).object();
    h.server.route("POST", "/api/cabinet/inbox/threads/t1/read/", StubReply::json(500, "{}"));
    auto tab = h.make();

    // Opens row 0, which is t1, on a screen titled "Поддержка" and pushed on the navigator.
    tab->openThread(0);
    auto* thread = qobject_cast<ThreadScreenState*>(h.navigator.top());
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->threadId(), "t1");
    EXPECT_EQ(thread->title(), "Поддержка");
    // Marked read on open; its failure shows nothing.
    ASSERT_TRUE(waitUntil([&] { return !thread->markingRead(); }));
    EXPECT_EQ(h.server.count("/api/cabinet/inbox/threads/t1/read/"), 1);
    EXPECT_TRUE(thread->error().isEmpty());
    EXPECT_EQ(h.reloads, 0);
    // Leaving the thread screen triggers exactly one reload, not opening it.
    thread->back();
    EXPECT_EQ(h.reloads, 1);

    // A new-thread screen has no id and no messages; closing it reloads as well.
    tab->writeToSupport();
    auto* fresh = qobject_cast<ThreadScreenState*>(h.navigator.top());
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->threadId().has_value());
    EXPECT_EQ(fresh->title(), "Новое обращение");
    EXPECT_TRUE(fresh->messages().isEmpty());
    fresh->back();
    EXPECT_EQ(h.reloads, 2);
}

TEST(ThreadScreen, MessagesAsBubbles) {
    ScreenHarness h;
    h.server.route("POST", "/api/cabinet/inbox/threads/t1/read/", StubReply::json(200, "{}"));
    ThreadScreenState state(h.services(), object(R"({"id":"t1","messages":[
        {"sender":"user","body":"Помогите","created_at":"2026-02-01T09:05:00"},
        {"sender":"bot","body":"Сейчас","created_at":"не дата"}]})"));
    const QVariantList msgs = state.messages();
    // Only sender "user" counts as own, so "bot" lands on the other side, and an unparseable time
    // shows as an empty string.
    EXPECT_EQ(field(msgs, "own"), QStringList({"true", "false"}));
    EXPECT_EQ(field(msgs, "time"), QStringList({"01.02 09:05", ""}));
    EXPECT_EQ(field(msgs, "body"), QStringList({"Помогите", "Сейчас"}));
    ASSERT_TRUE(waitUntil([&] { return !state.markingRead(); }));
    EXPECT_EQ(h.server.count("/api/cabinet/inbox/threads/t1/read/"), 1);
}

TEST(ThreadScreen, FirstSendCreatesTheThreadLaterOnesReply) {
    ScreenHarness h;
    h.server.route("POST", "/api/cabinet/inbox/feedback/", StubReply::json(200, R"({"thread_id":"t9"})"));
    h.server.route("POST", "/api/cabinet/inbox/threads/t9/reply/", StubReply::json(200, "{}"));
    ThreadScreenState state(h.services(), std::nullopt);

    // Blank text: nothing sent.
    state.setText("   \n ");
    // Whitespace-only text is dropped before any request.
    run(state.send());
    EXPECT_TRUE(h.server.requests().isEmpty());

    state.setText("  Не подключается  ");
    // Times are taken before and after the send, so the check holds even if the minute turns
    // during it.
    const QString before = timeRu(QDateTime::currentDateTime().toString(Qt::ISODate));
    run(state.send());
    // The first send creates the thread through feedback with the trimmed body and an empty
    // subject; the returned thread_id then renames the screen "Поддержка".
    EXPECT_EQ(h.lastBody("/api/cabinet/inbox/feedback/"), object(R"({"body":"Не подключается","subject":""})"));
    EXPECT_EQ(state.threadId(), "t9");
    EXPECT_EQ(state.title(), "Поддержка");
    EXPECT_TRUE(state.text().isEmpty());
    EXPECT_FALSE(state.busy());
    ASSERT_EQ(state.messages().size(), 1);
    const QVariantMap own = state.messages().first().toMap();
    EXPECT_TRUE(own.value("own").toBool());
    EXPECT_EQ(own.value("body").toString(), "Не подключается");
    const QString after = timeRu(QDateTime::currentDateTime().toString(Qt::ISODate));
    EXPECT_TRUE(own.value("time").toString() == before || own.value("time").toString() == after);
    // The appended message carries a local ISO time without the UTC 'Z' suffix.
    EXPECT_FALSE(state.msgs().first().toObject().value("created_at").toString().endsWith('Z'));

    state.setText("Ещё");
    run(state.send());
    // Once the thread exists, sends go to its reply endpoint and feedback is not called again.
    EXPECT_EQ(h.lastBody("/api/cabinet/inbox/threads/t9/reply/"), object(R"({"body":"Ещё"})"));
    EXPECT_EQ(h.server.count("/api/cabinet/inbox/feedback/"), 1);
    EXPECT_EQ(field(state.messages(), "body"), QStringList({"Не подключается", "Ещё"}));
}

TEST(ThreadScreen, FailedSendKeepsTheTextAndWordsTheError) {
    const struct {
        StubReply reply;
        QString error;
    } cases[] = {
        {StubReply{.hangUp = true}, "Нет связи с сервером"},
        {StubReply::json(400, R"({"error":"too_long"})"), "Не отправилось: too_long"},
        {StubReply::json(502, "{}"), "Не отправилось: http_502"},
    };
    for (const auto& c : cases) {
        ScreenHarness h;
        h.server.route("POST", "/api/cabinet/inbox/feedback/", c.reply);
        ThreadScreenState state(h.services(), std::nullopt);
        state.setText("Привет");
        run(state.send());
        EXPECT_EQ(state.error(), c.error);
        EXPECT_EQ(state.text(), "Привет");
        EXPECT_FALSE(state.threadId().has_value());
        EXPECT_EQ(state.title(), "Новое обращение");
        EXPECT_FALSE(state.busy());
        EXPECT_TRUE(state.messages().isEmpty());

        // A blank text clears nothing; the next real send again creates a thread and clears the line.
        state.setText("  ");
        run(state.send());
        EXPECT_EQ(state.error(), c.error);
        h.server.route("POST", "/api/cabinet/inbox/feedback/", StubReply::json(200, R"({"thread_id":"t2"})"));
        state.setText("Привет");
        run(state.send());
        EXPECT_EQ(state.threadId(), "t2");
        EXPECT_TRUE(state.error().isEmpty());
    }
}

TEST(ThreadScreen, BrokenAnswerPassesOnAfterBusyIsCleared) {
    ScreenHarness h;
    h.server.route("POST", "/api/cabinet/inbox/feedback/", StubReply::json(200, "{}"));
    ThreadScreenState state(h.services(), std::nullopt);
    state.setText("Привет");
    // A 200 reply without thread_id raises AnswerError out of send, but only after busy is
    // cleared; the text stays and no error line is shown.
    EXPECT_THROW(run(state.send()), AnswerError);
    EXPECT_FALSE(state.busy());
    EXPECT_TRUE(state.error().isEmpty());
    EXPECT_EQ(state.text(), "Привет");
    EXPECT_FALSE(state.threadId().has_value());
}

TEST(ThreadScreen, BusyWhileOneSendIsInFlight) {
    ScreenHarness h;
    h.server.route("POST", "/api/cabinet/inbox/threads/t1/reply/", StubReply{.status = 200, .body = "{}", .delay = 300ms});
    h.server.route("POST", "/api/cabinet/inbox/threads/t1/read/", StubReply::json(200, "{}"));
    ThreadScreenState state(h.services(), object(R"({"id":"t1"})"));
    state.setText("Раз");
    // pressSend starts the send without waiting, so the 300 ms delayed reply keeps the state busy
    // for the second press.
    state.pressSend();
    EXPECT_TRUE(state.busy());
    state.pressSend();  // ignored while busy
    ASSERT_TRUE(waitUntil([&] { return !state.busy() && !state.markingRead(); }));
    EXPECT_EQ(h.server.count("/api/cabinet/inbox/threads/t1/reply/"), 1);
    // Only one reply request went out and only one message was appended, so the second press had
    // no effect.
    EXPECT_EQ(state.messages().size(), 1);
}

// ---- the views, offscreen

namespace {

// One view of the module in a window, handed its inputs.
class View {
public:
    // Any view file of the module with the three imports prepended; inputs become initial
    // properties, so the QML's required properties are filled at creation.
    View(const char* qml, const QVariantMap& inputs) {
        engine_.addImportPath(QStringLiteral("qrc:/"));
        engine_.setInitialProperties(inputs);
        engine_.loadData(QByteArray("import QtQuick\nimport QtQuick.Controls\nimport Vostrel\n") + qml);
        window_ = engine_.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
        if (window_)
            QTest::qWaitForWindowExposed(window_);
    }
    ~View() {
        const auto roots = engine_.rootObjects();
        for (QObject* object : roots)
            delete object;
        // Flushes deferred deletions right away, so objects released with deleteLater are gone
        // before the next test runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool ready() const { return window_ != nullptr; }
    QQuickItem* find(const QString& key, QQuickItem* under = nullptr) const {
        return Window::findIn(under ? under : window_->contentItem(), key);
    }
    // Polls for up to 2 s instead of one fixed wait; gone() is the same poll for absence.
    bool shown(const QString& key) { return waitUntil([&] { return find(key) != nullptr; }, 2s); }
    bool gone(const QString& key) { return waitUntil([&] { return find(key) == nullptr; }, 2s); }
    QString text(const QString& key, QQuickItem* under = nullptr) const {
        QQuickItem* item = find(key, under);
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    }
    bool tap(const QString& key) {
        QQuickItem* item = find(key);
        if (!item || !item->isEnabled())
            return false;
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        return true;
    }
    QQuickWindow* window() const { return window_; }

private:
    QQmlApplicationEngine engine_;
    QQuickWindow* window_ = nullptr;
};

}  // namespace

TEST(MessagesView, RowsAndTaps) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    h.server.route("GET", "/api/cabinet/inbox/", StubReply::json(200, kInbox));
    h.server.route("POST", "/api/cabinet/inbox/announcements/7/read/", StubReply::json(200, "{}"));
    // The home screen is made root so that the thread screen opened from the tab is pushed above
    // it and is found as navigator.top().
    h.navigator.setRoot(QStringLiteral("HomeScreen"), nullptr);
    auto home = h.loaded();
    ASSERT_TRUE(waitUntil([&] { return home->inbox().has_value(); }));
    View view(R"(ApplicationWindow {
        id: w
        required property HomeScreenState home
        width: 480; height: 900; visible: true
        MessagesTab { anchors.fill: parent; home: w.home }
    })", {{"home", QVariant::fromValue(home.get())}});
    ASSERT_TRUE(view.ready());

    ASSERT_TRUE(view.shown("announcement-0"));
    // The first announcement is pinned and shows a pin, while index 2, the unpinned id 1, shows a
    // megaphone.
    EXPECT_TRUE(view.find("announcement-pin", view.find("announcement-0")));
    EXPECT_TRUE(view.find("announcement-megaphone", view.find("announcement-2")));
    EXPECT_EQ(view.text("announcement-title", view.find("announcement-0")), "Важно");
    EXPECT_FALSE(view.find("messages-off"));
    EXPECT_EQ(view.text("thread-title", view.find("thread-0")), "Не подключается");
    EXPECT_EQ(view.text("thread-unread", view.find("thread-0")), "3");
    EXPECT_FALSE(view.find("thread-badge", view.find("thread-1")));
    EXPECT_EQ(view.text("thread-subtitle", view.find("thread-1")), "01.02 09:05");
    EXPECT_FALSE(view.find("no-threads"));

    // An announcement tap marks it read and reloads the inbox.
    const int loads = h.server.count("/api/cabinet/inbox/");
    // Row 0 is the pinned announcement 7, so the tap marks 7 read and then loads the inbox once
    // more.
    ASSERT_TRUE(view.tap("announcement-0"));
    ASSERT_TRUE(waitUntil([&] { return h.server.count("/api/cabinet/inbox/") == loads + 1; }));
    EXPECT_EQ(h.server.count("/api/cabinet/inbox/announcements/7/read/"), 1);

    // The button opens the screen for a new thread; the inbox is reloaded when it closes, and this
    // time support messaging is off: the notice on top, no heading and no button.
    ASSERT_TRUE(view.tap("write-to-support"));
    auto* fresh = qobject_cast<ThreadScreenState*>(h.navigator.top());
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->threadId().has_value());
    // The route is swapped before closing, so the reload triggered by back() returns messaging off
    // and the view hides the button and heading.
    h.server.route("GET", "/api/cabinet/inbox/", StubReply::json(200, R"({"enabled":false,"announcements":[]})"));
    fresh->back();
    ASSERT_TRUE(view.shown("messages-off"));
    EXPECT_EQ(h.server.count("/api/cabinet/inbox/"), loads + 2);
    EXPECT_TRUE(view.gone("write-to-support"));
    EXPECT_FALSE(view.find("support-heading"));
    EXPECT_FALSE(view.find("announcement-0"));
}

TEST(MessagesView, ThreadScreenSends) {
    ScreenHarness h;
    h.server.route("POST", "/api/cabinet/inbox/feedback/", StubReply::json(200, R"({"thread_id":"t9"})"));
    auto state = std::make_unique<ThreadScreenState>(h.services(), std::nullopt);
    View view(R"(ApplicationWindow {
        id: w
        required property ThreadScreenState st
        width: 480; height: 800; visible: true
        ThreadScreen { anchors.fill: parent; screenState: w.st }
    })", {{"st", QVariant::fromValue(state.get())}});
    ASSERT_TRUE(view.ready());
    EXPECT_EQ(view.find("thread-app-bar")->property("title").toString(), "Новое обращение");
    // The hint shows only while the thread has no messages and vanishes after the first send.
    ASSERT_TRUE(view.shown("thread-hint"));
    EXPECT_FALSE(view.find("thread-error"));

    // Typed text (inserted as typing does, keeping the field's binding) reaches the state.
    QQuickItem* field = view.find("message-field");
    ASSERT_TRUE(field);
    QMetaObject::invokeMethod(field, "insert", Q_ARG(int, 0), Q_ARG(QString, QStringLiteral("Привет")));
    ASSERT_TRUE(waitUntil([&] { return state->text() == "Привет"; }));
    ASSERT_TRUE(view.tap("send"));
    ASSERT_TRUE(view.shown("own-message-0"));
    EXPECT_TRUE(view.gone("thread-hint"));
    EXPECT_EQ(view.text("message-body", view.find("own-message-0")), "Привет");
    EXPECT_EQ(view.find("thread-app-bar")->property("title").toString(), "Поддержка");
    // A successful send clears the field through the state's text.
    EXPECT_EQ(view.text("message-field"), "");
    // Own messages sit on the right half.
    QQuickItem* bubble = view.find("own-message-0");
    // The bubble's left edge lies past half the 480-pixel width, so x > 240.
    EXPECT_GT(bubble->mapToScene(QPointF(0, 0)).x(), view.window()->width() / 2.0);

    // The reply fails with an error code, so the error line shows and the field keeps the unsent
    // text set on the state.
    h.server.route("POST", "/api/cabinet/inbox/threads/t9/reply/", StubReply::json(400, R"({"error":"closed"})"));
    state->setText("Ещё");
    ASSERT_TRUE(view.tap("send"));
    ASSERT_TRUE(view.shown("thread-error"));
    EXPECT_EQ(view.text("thread-error"), "Не отправилось: closed");
    EXPECT_EQ(view.text("message-field"), "Ещё");
}

TEST(MessagesView, HomeScreenHandsTheTabsTheirHome) {
    HomeHarness h;
    h.lists(kSubs, kKeys);
    h.server.route("GET", "/api/cabinet/inbox/", StubReply::json(200, kInbox));
    h.server.route("GET", "/api/cabinet/referrals/", StubReply::json(200, R"({"referrals":{"invite_link":"L"}})"));
    auto home = h.loaded();
    ASSERT_TRUE(waitUntil([&] { return home->inbox().has_value(); }));
    View view(R"(ApplicationWindow {
        id: w
        required property HomeScreenState home
        width: 480; height: 900; visible: true
        HomeScreen { anchors.fill: parent; screenState: w.home }
    })", {{"home", QVariant::fromValue(home.get())}});
    ASSERT_TRUE(view.ready());
    // Tab 3 shows the messages tab fed from the home's inbox; switching to tab 2 removes it and
    // shows the invite QR.
    home->setTabIndex(3);
    ASSERT_TRUE(view.shown("thread-0"));
    EXPECT_TRUE(view.find("messages-tab"));
    home->setTabIndex(2);
    ASSERT_TRUE(view.shown("invite-qr"));
    EXPECT_TRUE(view.gone("messages-tab"));
    // The referrals list was requested once in all, after the switch to tab 2.
    EXPECT_EQ(h.server.count("/api/cabinet/referrals/"), 1);
}
