// The queue of change requests a service main waits on, the same on every platform.
#include "service.h"

namespace vr::svc {

void Requests::push(Request r) {
    {
        std::lock_guard lk(mu_);
        queue_.push_back(r);
    }
    cv_.notify_all();
}

std::optional<Request> Requests::next() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !queue_.empty() || ended_; });
    if (queue_.empty()) return std::nullopt;
    Request r = queue_.front();
    queue_.pop_front();
    return r;
}

void Requests::end() {
    {
        std::lock_guard lk(mu_);
        ended_ = true;
    }
    cv_.notify_all();
}

}  // namespace vr::svc
