// Helpers of the UI tests: a screen's services on a scripted server, and the window driven by test keys.
#pragma once

#include "apitest.h"
#include "homescreenstate.h"
#include "screenstate.h"
#include "vostrelapp.h"

#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace vostrel::test {

// An Api on a stub server plus a navigator and recording platform facilities.
struct ScreenHarness : ApiHarness {
    Navigator navigator;
    std::optional<QString> clipboard;
    QList<QUrl> opened;
    int signedIn = 0;

    Services services(std::chrono::milliseconds poll = std::chrono::milliseconds(40)) {
        Services s;
        s.api = api.get();
        s.navigator = &navigator;
        s.clipboard = [this] { return clipboard; };
        s.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        s.purchasePoll = poll;
        s.noticeMs = 100;
        return s;
    }
    std::function<void()> onSignedIn() {
        return [this] { ++signedIn; };
    }
    // The JSON body of the last request to a path.
    QJsonObject lastBody(const QByteArray& path) const {
        for (auto it = server.requests().crbegin(); it != server.requests().crend(); ++it)
            if (it->path() == path)
                return QJsonDocument::fromJson(it->body).object();
        return {};
    }
};

// The app's window on the offscreen platform, driven the way a user would.
class Window {
public:
    explicit Window(VostrelApp& app) {
        engine_.addImportPath(QStringLiteral("qrc:/"));
        engine_.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&app)}});
        engine_.load(QUrl(QStringLiteral("qrc:/Vostrel/Main.qml")));
        window_ = engine_.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
        if (window_) {
            window_->show();
            if (!QTest::qWaitForWindowExposed(window_))
                qWarning("test window was not exposed");
        }
    }
    ~Window() {
        // The home page starts loading at once; its requests end before the backend client may go.
        waitUntil([&] {
            QQuickItem* page = currentPage();
            auto* home = page ? qobject_cast<HomeScreenState*>(page->property("screenState").value<QObject*>()) : nullptr;
            return !home || (!home->loading() && (!home->helloStarted() || home->helloFinished()));
        });
        const auto roots = engine_.rootObjects();
        for (QObject* object : roots)
            delete object;
        // The scene graph hands its textures back through deferred deletes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QQuickWindow* window() const { return window_; }

    // The visible item with this test key on the page shown on top (nullptr when there is none).
    QQuickItem* find(const QString& key) const {
        QQuickItem* page = currentPage();
        return page ? findIn(page, key) : nullptr;
    }
    QQuickItem* currentPage() const {
        auto* stack = window_->findChild<QQuickItem*>(QStringLiteral("stack"));
        return stack ? stack->property("currentItem").value<QQuickItem*>() : nullptr;
    }
    QString pageName() const {
        QQuickItem* page = currentPage();
        return page ? page->objectName() : QString();
    }
    bool shown(const QString& key) const { return find(key) != nullptr; }
    QString text(const QString& key) const {
        QQuickItem* item = find(key);
        return item ? item->property("text").toString() : QString();
    }

    // Waits for the page stack to finish its transition: taps land where the items come to rest.
    bool settle() const {
        auto* stack = window_->findChild<QQuickItem*>(QStringLiteral("stack"));
        return stack && waitUntil([&] { return !stack->property("busy").toBool(); });
    }

    bool tap(const QString& key) {
        settle();
        QQuickItem* item = find(key);
        if (!item || !item->isEnabled())
            return false;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        return true;
    }
    bool type(const QString& key, const QString& text) {
        if (!tap(key))
            return false;
        QQuickItem* item = find(key);
        if (!item->hasActiveFocus())
            return false;
        QTest::keyClick(window_, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window_, Qt::Key_Delete);
        for (const QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, window_, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        return true;
    }

    // The visible item with this test key under an item (nullptr when there is none).
    static QQuickItem* findIn(QQuickItem* item, const QString& key) {
        if (!item->isVisible())
            return nullptr;
        if (item->objectName() == key)
            return item;
        const auto children = item->childItems();
        for (QQuickItem* child : children)
            if (QQuickItem* found = findIn(child, key))
                return found;
        return nullptr;
    }

private:
    QQmlApplicationEngine engine_;
    QQuickWindow* window_ = nullptr;
};

}  // namespace vostrel::test
