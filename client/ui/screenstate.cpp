// What every screen's state shares: being shown or not, its result, and the navigator that shows it.
#include "screenstate.h"

#include <QtDebug>
#include <algorithm>

namespace vostrel {

Navigator::~Navigator() {
    for (ScreenState* state : std::as_const(stack_))
        if (state)
            state->leave();
}

void Navigator::track(ScreenState* state) {
    // A page that goes (the window closing) takes its state along; its place is kept empty.
    connect(state, &QObject::destroyed, this, [this, state] { std::replace(stack_.begin(), stack_.end(), state, static_cast<ScreenState*>(nullptr)); });
}

void Navigator::push(const QString& view, ScreenState* state) {
    state->setParent(this);
    track(state);
    stack_.append(state);
    Q_EMIT pushed(view, state);
}

void Navigator::close(ScreenState* state) {
    const qsizetype at = state ? stack_.indexOf(state) : -1;
    if (at <= 0)  // not shown, or the root, which only the app replaces
        return;
    const QList<ScreenState*> leaving = stack_.mid(at);
    stack_.resize(at);
    // States leave before their pages go: a page takes its state with it.
    for (auto it = leaving.crbegin(); it != leaving.crend(); ++it)
        leave(*it);
    Q_EMIT popped(int(stack_.size()));
}

void Navigator::setRoot(const QString& view, ScreenState* state) {
    const QList<ScreenState*> leaving = stack_;
    stack_.clear();
    // A root page without a state still holds its place at the bottom of the stack.
    if (state) {
        state->setParent(this);
        track(state);
    }
    stack_.append(state);
    for (auto it = leaving.crbegin(); it != leaving.crend(); ++it)
        leave(*it);
    Q_EMIT rootSet(view, state);
}

void Navigator::notice(const QString& text, int milliseconds) { Q_EMIT noticed(text, milliseconds); }

void Navigator::back() {
    if (stack_.size() > 1)
        close(stack_.last());
}

void Navigator::attach(QObject* state, QObject* page) {
    auto* screen = qobject_cast<ScreenState*>(state);
    if (screen && page && stack_.contains(screen))
        screen->setParent(page);
}

void Navigator::leave(ScreenState* state) {
    if (!state)
        return;
    disconnect(state, &QObject::destroyed, this, nullptr);
    state->leave();
    // A state whose page exists goes with its page; one without a page goes now.
    if (state->parent() == this)
        state->deleteLater();
}

ScreenState::ScreenState(const Services& services, QObject* parent)
    : QObject(parent), services_(services), navigator_(services.navigator) {
    result_.start();
}

ScreenState::~ScreenState() {
    shown_ = false;
    if (!resultSet_) {
        result_.addResult(false);
        resultSet_ = true;
    }
    result_.finish();
}

void ScreenState::finish(bool result) {
    if (!resultSet_) {
        result_.addResult(result);
        resultSet_ = true;
    }
    if (navigator_)
        navigator_->close(this);
}

void ScreenState::leave() {
    if (!shown_)
        return;
    shown_ = false;
    dispose();
    if (!resultSet_) {
        result_.addResult(false);
        resultSet_ = true;
    }
    result_.finish();
    Q_EMIT left();
}

void detach(QCoro::Task<> task, const char* what) {
    [](QCoro::Task<> t, const char* w) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            qWarning("%s: %s", w, e.what());
        }
    }(std::move(task), what);
}

}  // namespace vostrel
