// A one-shot signal: fired once, waited on by any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vr {

class OneShot {
public:
    void fire() {
        {
            std::lock_guard lk(mu_);
            fired_ = true;
        }
        cv_.notify_all();
    }
    bool fired() const {
        std::lock_guard lk(mu_);
        return fired_;
    }
    // True when fired within the time.
    template <typename Rep, typename Period>
    bool waitFor(std::chrono::duration<Rep, Period> d) const {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, d, [&] { return fired_; });
    }
    void wait() const {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return fired_; });
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool fired_ = false;
};

}  // namespace vr
