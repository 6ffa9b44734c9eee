#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace brenvik {

// A one-shot signal: raised once, it wakes every waiter, now and later.
// Callbacks registered with onRaise run once, on the raising thread (or at
// once when the signal is already up).
class DoneSignal {
 public:
  // Raises the signal; returns false when it was already raised.
  bool raise() {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mu_);
      if (raised_) return false;
      raised_ = true;
      callbacks.swap(callbacks_);
    }
    cv_.notify_all();
    for (auto& cb : callbacks) cb();
    return true;
  }

  bool raised() const {
    std::lock_guard lock(mu_);
    return raised_;
  }

  void wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return raised_; });
  }

  void onRaise(std::function<void()> callback) {
    {
      std::lock_guard lock(mu_);
      if (!raised_) {
        callbacks_.push_back(std::move(callback));
        return;
      }
    }
    callback();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
  std::vector<std::function<void()>> callbacks_;
};

}  // namespace brenvik
