#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/done_signal.h"

namespace brenvik {

// A bounded first-in-first-out queue of lines between the log stream (one
// writer) and the dashboard's drains (any number of readers). Lines are never
// dropped: a full queue refuses what does not fit, and the writer pauses
// until the queue tells it (setOnRoom) that a pop made room. The writer
// closes the queue when its input has ended; waiters wake, take what is
// left, and then find it empty and closed.
class LineQueue {
 public:
  explicit LineQueue(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  size_t capacity() const { return capacity_; }

  size_t size() const {
    std::lock_guard lock(mu_);
    return lines_.size();
  }

  // Takes lines from the front of lines[from..] while there is room; returns
  // how many it took (moved out of the vector).
  size_t tryPushSome(std::vector<std::string>& lines, size_t from) {
    size_t taken = 0;
    {
      std::lock_guard lock(mu_);
      while (from + taken < lines.size() && lines_.size() < capacity_) {
        lines_.push_back(std::move(lines[from + taken]));
        ++taken;
      }
    }
    if (taken > 0) data_.notify_one();
    return taken;
  }

  // Takes up to max lines without waiting, in queue order.
  std::vector<std::string> popBatch(size_t max) { return take(max, nullptr); }

  // Waits until there is at least one line, the signal is raised or the
  // queue is closed, then takes up to max lines; empty only when the signal
  // or the close ended the wait.
  std::vector<std::string> waitBatch(size_t max, DoneSignal& done) { return take(max, &done); }

  // No more lines come from the writer: every waiter wakes. Lines already
  // queued stay until they are taken.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    data_.notify_all();
  }

  // A new writer starts on the queue (a new stream after the old one ended).
  void reopen() {
    std::lock_guard lock(mu_);
    closed_ = false;
  }

  // True once close() was called (and not undone by reopen()).
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  // Called (outside the lock) whenever a pop makes room in a queue that was
  // full: a writer that paused on a refusal resumes from here.
  void setOnRoom(std::function<void()> callback) {
    std::lock_guard lock(mu_);
    onRoom_ = std::move(callback);
  }

 private:
  std::vector<std::string> take(size_t max, DoneSignal* done) {
    std::vector<std::string> out;
    std::function<void()> notify;
    std::optional<DoneSignal::Subscription> wake;
    if (done != nullptr) {
      // Registered without the queue's lock held: the callback takes it.
      wake.emplace(done->subscribe([this] {
        std::lock_guard inner(mu_);
        data_.notify_all();
      }));
    }
    {
      std::unique_lock lock(mu_);
      if (done != nullptr) data_.wait(lock, [&] { return !lines_.empty() || closed_ || done->raised(); });
      const bool wasFull = lines_.size() >= capacity_;
      const size_t n = std::min(max, lines_.size());
      out.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        out.push_back(std::move(lines_.front()));
        lines_.pop_front();
      }
      if (wasFull && n > 0) notify = onRoom_;
    }
    if (notify) notify();
    return out;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable data_;
  std::deque<std::string> lines_;
  std::function<void()> onRoom_;
  bool closed_ = false;
};

}  // namespace brenvik
