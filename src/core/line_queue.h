#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/done_signal.h"
#include "core/line_batch.h"

namespace brenvik {

// A bounded first-in-first-out queue of lines between the log stream (one
// writer) and the dashboard's drains (any number of readers). Lines travel
// in batches (LineBatch: one buffer per batch, the line texts in it), and
// a batch is taken or refused whole. Lines are never dropped: a queue
// holding capacity lines or more refuses the next batch, and the writer
// pauses until the queue tells it (setOnRoom) that a pop made room; so the
// queue holds at most capacity lines plus one batch. The writer closes the
// queue when its input has ended; waiters wake, take what is left, and then
// find it empty and closed. Batches for the writer come from spareBatch(),
// on the storage of batches the readers have finished with; with a limit of
// storages, at most that many exist for this queue, in it, in the readers'
// hands or being filled, and spareBatch() gives none while all are out: the
// writer pauses until the queue tells it (setOnStorage) that one is back.
class LineQueue {
 public:
  explicit LineQueue(size_t capacity, size_t storages = BatchRecycler::kNoLimit)
      : capacity_(std::max<size_t>(capacity, 1)), recycler_(std::make_shared<BatchRecycler>(storages)) {}
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  size_t capacity() const { return capacity_; }

  // Lines queued.
  size_t size() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // An empty batch to fill, on recycled storage when there is some; none
  // while every storage of a limited queue is out.
  std::optional<LineBatch> spareBatch() { return recycler_->tryTake(); }
  const BatchRecycler& recycler() const { return *recycler_; }

  // Takes the whole batch (moved out, true) unless the queue is full; an
  // empty batch is taken and dropped.
  bool tryPush(LineBatch& batch) {
    {
      std::lock_guard lock(mu_);
      if (lines_ >= capacity_) return false;
      if (batch.empty()) {
        batch = LineBatch();
        return true;
      }
      lines_ += batch.size();
      batches_.push_back(std::move(batch));
    }
    data_.notify_one();
    return true;
  }

  // Takes whole batches without waiting, in queue order: at least one when
  // any is queued, more while the lines taken stay within max.
  std::vector<LineBatch> popBatch(size_t max) { return take(max, nullptr); }

  // Waits until there is at least one line, the signal is raised or the
  // queue is closed, then takes batches as popBatch does; empty only when
  // the signal or the close ended the wait.
  std::vector<LineBatch> waitBatch(size_t max, DoneSignal& done) { return take(max, &done); }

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

  // Called (outside any lock, on the thread that let the batch go) when a
  // storage comes back after spareBatch() gave none: a writer that paused
  // for storage resumes from here.
  void setOnStorage(std::function<void()> callback) { recycler_->setOnFree(std::move(callback)); }

 private:
  std::vector<LineBatch> take(size_t max, DoneSignal* done) {
    std::vector<LineBatch> out;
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
      if (done != nullptr) data_.wait(lock, [&] { return !batches_.empty() || closed_ || done->raised(); });
      const bool wasFull = lines_ >= capacity_;
      size_t taken = 0;
      while (!batches_.empty() && (out.empty() || taken + batches_.front().size() <= max)) {
        taken += batches_.front().size();
        out.push_back(std::move(batches_.front()));
        batches_.pop_front();
      }
      lines_ -= taken;
      if (wasFull && taken > 0 && lines_ < capacity_) notify = onRoom_;
    }
    if (notify) notify();
    return out;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable data_;
  const std::shared_ptr<BatchRecycler> recycler_;
  std::deque<LineBatch> batches_;
  size_t lines_ = 0;  // in batches_
  std::function<void()> onRoom_;
  bool closed_ = false;
};

}  // namespace brenvik
