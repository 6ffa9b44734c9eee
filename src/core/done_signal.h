#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace brenvik {

// A one-shot signal: raised once, it wakes every waiter, now and later.
// Callbacks run once, on the raising thread (or at once, on the registering
// thread, when the signal is already up).
class DoneSignal {
 public:
  // Keeps a callback registered for as long as it lives; its destructor
  // unregisters the callback and waits for a run of it that is under way.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(DoneSignal* signal, std::uint64_t id) : signal_(signal), id_(id) {}
    Subscription(Subscription&& other) noexcept : signal_(other.signal_), id_(other.id_) {
      other.signal_ = nullptr;
    }
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        reset();
        signal_ = other.signal_;
        id_ = other.id_;
        other.signal_ = nullptr;
      }
      return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
      if (signal_ != nullptr) signal_->unsubscribe(id_);
      signal_ = nullptr;
    }

   private:
    DoneSignal* signal_ = nullptr;
    std::uint64_t id_ = 0;
  };

  DoneSignal() = default;
  DoneSignal(const DoneSignal&) = delete;
  DoneSignal& operator=(const DoneSignal&) = delete;

  // Raises the signal; returns false when it was already raised.
  bool raise() {
    std::lock_guard run(runMu_);
    std::map<std::uint64_t, std::function<void()>> callbacks;
    {
      std::lock_guard lock(mu_);
      if (raised_) return false;
      raised_ = true;
      raisingThread_ = std::this_thread::get_id();
      callbacks.swap(callbacks_);
    }
    cv_.notify_all();
    for (auto& [id, cb] : callbacks) cb();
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

  // Registers a callback for the rest of the signal's life.
  void onRaise(std::function<void()> callback) { subscribeImpl(std::move(callback)); }

  // Registers a callback until the returned subscription ends.
  [[nodiscard]] Subscription subscribe(std::function<void()> callback) {
    const std::uint64_t id = subscribeImpl(std::move(callback));
    return id == 0 ? Subscription() : Subscription(this, id);
  }

 private:
  // Returns the callback's id, or 0 when it ran at once.
  std::uint64_t subscribeImpl(std::function<void()> callback) {
    {
      std::lock_guard lock(mu_);
      if (!raised_) {
        const std::uint64_t id = ++nextId_;
        callbacks_.emplace(id, std::move(callback));
        return id;
      }
    }
    callback();
    return 0;
  }

  void unsubscribe(std::uint64_t id) {
    {
      std::lock_guard lock(mu_);
      if (callbacks_.erase(id) > 0) return;
      // A callback that ends its own subscription must not wait for itself.
      if (raisingThread_ == std::this_thread::get_id()) return;
    }
    // Already taken by raise(): wait until its callbacks have run.
    std::lock_guard run(runMu_);
  }

  mutable std::mutex mu_;
  std::mutex runMu_;  // held by raise() while callbacks run
  mutable std::condition_variable cv_;
  bool raised_ = false;
  std::thread::id raisingThread_;
  std::uint64_t nextId_ = 0;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
};

}  // namespace brenvik
