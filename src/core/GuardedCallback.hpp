#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace duzuruz {

// A callback that one thread may set while others call it: calls and changes never overlap.
template <typename... Args>
class GuardedCallback {
  public:
    void set(std::function<void(Args...)> callback) {
        std::lock_guard guard(mutex_);
        callback_ = std::move(callback);
    }
    // Calls it if set. The callback must not set this one.
    void operator()(Args... args) {
        std::lock_guard guard(mutex_);
        if (callback_) {
            callback_(std::forward<Args>(args)...);
        }
    }

  private:
    std::mutex mutex_;
    std::function<void(Args...)> callback_;
};

}  // namespace duzuruz
