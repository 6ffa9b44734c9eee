#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/error.h"

namespace brenvik::term {

// A fixed set of worker threads over one queue of jobs. Threads start only
// when a job finds every thread busy, up to the limit; past it jobs wait in
// the queue. The pool's state is shared with its threads, so a thread that
// outlives the pool (see stop) still finds it alive. post, stop and
// threadCount belong to the thread that owns the pool.
class WorkerPool {
 public:
  using Job = std::function<void()>;
  static constexpr std::size_t kDefaultThreads = 8;
  static constexpr std::chrono::milliseconds kStopWait{500};

  explicit WorkerPool(std::size_t maxThreads = kDefaultThreads);
  ~WorkerPool();  // stop(kStopWait)
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job. Fails only when no thread runs at all and none can start.
  Status post(Job job);

  // Drops the jobs not yet started; later posts are dropped too.
  void closeQueue();

  // Closes the queue and waits up to `bound` for the running jobs; the
  // threads that ended are joined. A thread whose job is still
  // running after the bound is detached: it holds only the shared state and
  // what its job captured, and ends when the job returns. Returns the
  // number of threads left running.
  std::size_t stop(std::chrono::milliseconds bound);

  std::size_t threadCount() const;

 private:
  struct State;
  static void work(const std::shared_ptr<State>& state, std::size_t index);

  std::size_t maxThreads_;
  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace brenvik::term
