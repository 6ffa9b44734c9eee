/*
 * Runs posted jobs on threads that are started on demand and kept until the pool stops. post()
 * queues a job and adds a thread if the waiting ones cannot cover the queue; work() takes one job
 * at a time and runs it without the lock. stop() raises the stopping flag, waits a bounded time,
 * then joins or detaches each thread by its ended entry.
 */
#include "term/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

namespace brenvik::term {

struct WorkerPool::State {
  std::mutex mu;
  std::condition_variable jobReady;
  std::condition_variable threadEnded;
  std::deque<Job> queue;
  std::vector<bool> ended;  // one per thread, by index
  // Includes threads notified but not yet awake; their jobs are still in the queue, so post() can
  // compare the two counts.
  std::size_t idle = 0;
  std::size_t running = 0;  // threads not yet ended
  bool stopping = false;
};

WorkerPool::WorkerPool(std::size_t maxThreads)
    : maxThreads_(std::max<std::size_t>(maxThreads, 1)), state_(std::make_shared<State>()) {}

WorkerPool::~WorkerPool() { stop(kStopWait); }

void WorkerPool::work(const std::shared_ptr<State>& state, std::size_t index) {
  std::unique_lock lock(state->mu);
  for (;;) {
    ++state->idle;
    state->jobReady.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
    --state->idle;
    if (state->stopping) break;
    Job job = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // its captures go before the next wait
    lock.lock();
  }
  state->ended[index] = true;
  --state->running;
  state->threadEnded.notify_all();
}

Status WorkerPool::post(Job job) {
  std::unique_lock lock(state_->mu);
  if (state_->stopping) return {};
  state_->queue.push_back(std::move(job));
  // With one idle thread, a first job gives 1 > 1 and starts nothing; a second before it wakes
  // gives 2 > 1 and asks for another thread.
  const bool wantThread = state_->queue.size() > state_->idle && threads_.size() < maxThreads_;
  if (!wantThread) {
    lock.unlock();
    state_->jobReady.notify_one();
    return {};
  }
  const std::size_t index = threads_.size();
  // Added before the thread starts, since work() sets ended[index] when it finishes.
  state_->ended.push_back(false);
  ++state_->running;
  try {
    threads_.emplace_back([state = state_, index] {
      pthread_setname_np(pthread_self(), "brenvik-work");  // for ps, top and perf
      work(state, index);
    });
  } catch (const std::system_error& e) {
    state_->ended.pop_back();
    --state_->running;
    // If other threads exist, the job stays queued for them. With none it would never run, so it
    // is dropped and the caller told.
    if (threads_.empty()) {
      state_->queue.clear();
      return std::unexpected(Error::wrap("could not start a command", Error(e.what())));
    }
  }
  lock.unlock();
  state_->jobReady.notify_one();
  return {};
}

void WorkerPool::closeQueue() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->jobReady.notify_all();
  // The dropped jobs' captures go here, outside the lock.
}

std::size_t WorkerPool::stop(std::chrono::milliseconds bound) {
  if (stopped_) return 0;
  stopped_ = true;
  closeQueue();
  std::vector<bool> ended;
  {
    std::unique_lock lock(state_->mu);
    state_->threadEnded.wait_for(lock, bound, [&] { return state_->running == 0; });
    // Copied under the lock, because a thread still running may set its entry later.
    ended = state_->ended;
  }
  std::size_t left = 0;
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    if (ended[i]) {
      threads_[i].join();
    } else {
      threads_[i].detach();
      ++left;
    }
  }
  threads_.clear();
  return left;
}

std::size_t WorkerPool::threadCount() const { return threads_.size(); }

}  // namespace brenvik::term
