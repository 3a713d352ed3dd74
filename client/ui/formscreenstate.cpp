// The busy/error-line frame shared by the form screens.
#include "formscreenstate.h"

#include "api.h"

namespace vostrel {

QCoro::Task<> FormScreenState::run(std::function<QCoro::Task<>()> step) {
    QPointer self(this);
    busy_ = true;
    errorLine_.clear();
    Q_EMIT changed();
    // Non-backend failures are held until busy is cleared and changed is emitted, so the form
    // never stays stuck busy when such a failure passes on.
    std::exception_ptr other;
    try {
        co_await step();
    } catch (const ApiError& e) {
        if (alive(self))
            errorLine_ = wording(e);
    } catch (...) {
        other = std::current_exception();
    }
    if (alive(self)) {
        busy_ = false;
        Q_EMIT changed();
    }
    if (other)
        std::rethrow_exception(other);
}

}  // namespace vostrel
