// What every screen's state shares: being shown or not, its result, and the navigator that shows it.
#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <optional>

namespace vostrel {

class Api;
class Navigator;
class ScreenState;

// What the screens are handed: the backend client, the page stack and the platform facilities they use.
struct Services {
    Api* api = nullptr;
    Navigator* navigator = nullptr;
    // The system clipboard's text (nullopt when it holds none).
    std::function<std::optional<QString>()> clipboard;
    // Opens a web page in the user's browser; false when it could not be handed over.
    std::function<bool(const QUrl&)> openUrl;
    std::chrono::milliseconds purchasePoll{4000};
    int noticeMs = 4000;
};

// The page stack of the window. Screens push and close pages through it; the QML shell listens to its
// signals and moves its StackView accordingly. The root page is swapped by the app only.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")

public:
    using QObject::QObject;
    ~Navigator() override;

    // Shows the view ("LoginScreen", ...) of a state on top; the navigator owns the state from now on.
    void push(const QString& view, ScreenState* state);
    // Takes a pushed state's page off the stack (and every page above it).
    void close(ScreenState* state);
    // Replaces the whole stack by one root page; every state shown before leaves.
    void setRoot(const QString& view, ScreenState* state);
    // A brief notice floating above the content.
    void notice(const QString& text, int milliseconds);

    // The states of the pages from the root up (the root's is null when its page has none).
    ScreenState* top() const { return stack_.isEmpty() ? nullptr : stack_.last(); }
    QList<ScreenState*> stack() const { return stack_; }

    // The view's back arrow.
    Q_INVOKABLE void back();
    // The page made for a state: the state lives as long as its page from now on.
    Q_INVOKABLE void attach(QObject* state, QObject* page);

Q_SIGNALS:
    void pushed(const QString& view, QObject* state);
    void popped(int depth);  // pages left on the stack
    void rootSet(const QString& view, QObject* state);
    void noticed(const QString& text, int milliseconds);

private:
    void track(ScreenState* state);
    void leave(ScreenState* state);
    QList<ScreenState*> stack_;
};

// Base of the screens' state classes. A state is "shown" from its push until its page leaves the stack;
// results of waits are applied only while it is shown (see alive()).
class ScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("base class")

public:
    explicit ScreenState(const Services& services, QObject* parent = nullptr);
    ~ScreenState() override;

    bool shown() const { return shown_; }
    // What this screen was handed; the parts it hosts (tab bodies, sheets) are handed the same.
    const Services& services() const { return services_; }
    // Completes with the screen's result once it has left (false unless it closed itself with true).
    QFuture<bool> result() const { return result_.future(); }

    // True while the state object exists and its page is shown: checked after every wait.
    // The page's back arrow: leaves without a result.
    Q_INVOKABLE void back() { finish(false); }

    template <typename T>
    static bool alive(const QPointer<T>& self) {
        return self && self->shown();
    }

Q_SIGNALS:
    void left();

protected:
    Navigator* navigator() const { return navigator_; }
    Api& api() const { return *services_.api; }
    // Closes this screen with a result.
    void finish(bool result);
    // Called once when the page leaves: stop timers and the like.
    virtual void dispose() {}

private:
    friend class Navigator;
    void leave();

    Services services_;
    QPointer<Navigator> navigator_;
    bool shown_ = true;
    bool resultSet_ = false;
    QPromise<bool> result_;
};

// Note for the coroutines of the screens: a call whose arguments are copied into class-type parameters
// is made in a statement of its own and its task awaited after (auto t = f(x); co_await std::move(t);),
// because GCC 12 destroys such argument temporaries twice when the call sits inside a co_await.

// Runs a screen's step to its end in the background; a failure that is not worded reaches the log.
void detach(QCoro::Task<> task, const char* what);

}  // namespace vostrel
