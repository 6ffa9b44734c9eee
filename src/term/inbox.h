#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "term/waker.h"

namespace brenvik::term {

// The loop's message queue: workers push, the loop takes. Workers hold it by
// shared_ptr, so one that finishes after the loop ended still finds it alive;
// a closed inbox drops what it is given.
template <class Msg>
class Inbox {
 public:
  explicit Inbox(std::shared_ptr<Waker> waker) : waker_(std::move(waker)) {}

  void push(Msg msg) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      queue_.push_back(std::move(msg));
    }
    waker_->wake();
  }

  std::deque<Msg> take() {
    std::lock_guard lock(mu_);
    return std::exchange(queue_, {});
  }

  void close() {
    std::deque<Msg> dropped;
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
  }

 private:
  std::shared_ptr<Waker> waker_;
  std::mutex mu_;
  std::deque<Msg> queue_;
  bool closed_ = false;
};

}  // namespace brenvik::term
