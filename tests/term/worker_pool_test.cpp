/*
 * Tests the worker pool by comparing the threads the kernel lists for the process with what the
 * pool reports, before, during and after its life. Jobs are held inside a Gate, so a test decides
 * when they may end and can look at the pool while its threads are busy. Gates are shared with the
 * jobs by shared_ptr, since a job left behind by stop() can outlive the pool.
 */
#include "term/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "core/done_signal.h"

namespace brenvik::term {
namespace {

using namespace std::chrono_literals;

std::size_t threadsInProcess() {
  // Linux keeps one directory here for each thread of the process.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Polls until the process has `n` threads (a detached thread ends a moment
// after its job returns).
bool waitForThreads(std::size_t n) {
  // Gives up after 10,000 polls with a 1 ms sleep between them, so after at least ten seconds.
  for (int i = 0; i < 10'000; ++i) {
    if (threadsInProcess() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Counts jobs as they start and lets them wait for a release.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int finished = 0;
  bool open = false;

  void pass() {
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    // Waiting gives up the mutex, so other jobs can enter and be counted while this one is held.
    // Once the gate is open, later jobs go straight through.
    cv.wait(lock, [&] { return open; });
    ++finished;
    cv.notify_all();
  }
  bool waitStarted(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return started >= n; });
  }
  bool waitFinished(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return finished >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(WorkerPool, BlockedJobsNeverTakeMoreThreadsThanThePoolHasAndAllRunInTheEnd) {
  constexpr std::size_t kThreads = 3;
  constexpr int kJobs = 20;
  const std::size_t before = threadsInProcess();
  auto gate = std::make_shared<Gate>();
  {
    WorkerPool pool(kThreads);
    for (int i = 0; i < kJobs; ++i) ASSERT_TRUE(pool.post([gate] { gate->pass(); }));
    ASSERT_TRUE(gate->waitStarted(kThreads));
    EXPECT_EQ(pool.threadCount(), kThreads);
    EXPECT_EQ(threadsInProcess(), before + kThreads);
    {
      // With all three threads held at the gate, the other 17 jobs can't start before release(),
      // so the count must be exactly 3 here.
      std::lock_guard lock(gate->mu);
      EXPECT_EQ(gate->started, static_cast<int>(kThreads)) << "the rest wait in the queue";
    }
    gate->release();
    ASSERT_TRUE(gate->waitFinished(kJobs));
    EXPECT_EQ(pool.threadCount(), kThreads);
    EXPECT_EQ(pool.stop(10s), 0u);
  }
  EXPECT_EQ(threadsInProcess(), before) << "every thread was joined";
}

TEST(WorkerPool, StopDropsQueuedJobsWaitsForThoseThatEndAndLeavesAStuckOneBehind) {
  auto quit = std::make_shared<DoneSignal>();
  auto stuck = std::make_shared<Gate>();  // ignores the quit signal
  auto queuedRan = std::make_shared<std::atomic<bool>>(false);
  auto queuedCapture = std::make_shared<int>(0);
  std::atomic<bool> listenerEnded{false};
  const std::size_t before = threadsInProcess();
  {
    WorkerPool pool(2);
    ASSERT_TRUE(pool.post([quit, &listenerEnded] {
      quit->wait();
      listenerEnded = true;
    }));
    ASSERT_TRUE(pool.post([stuck] { stuck->pass(); }));
    // The stuck job must be running before the queue is closed; still queued, it would be dropped
    // and stop() would have no thread to leave behind.
    ASSERT_TRUE(stuck->waitStarted(1));
    ASSERT_TRUE(pool.post([queuedRan, queuedCapture] { *queuedRan = true; }));
    // One reference is the test's and one the queued job's. Falling to 1 later shows that the job
    // object was destroyed, not merely skipped.
    EXPECT_EQ(queuedCapture.use_count(), 2);

    pool.closeQueue();  // as the loop does: first the queue, then the quit signal
    EXPECT_EQ(queuedCapture.use_count(), 1) << "the queued job was dropped";
    EXPECT_TRUE(pool.post([queuedRan] { *queuedRan = true; })) << "a post after closing is dropped";
    quit->raise();
    EXPECT_EQ(pool.stop(100ms), 1u) << "the stuck job's thread is left running";
    EXPECT_TRUE(listenerEnded) << "a job that takes the quit signal is waited for";
  }
  // The listener's thread is gone and the stuck one remains, held until its gate is released
  // below.
  EXPECT_EQ(threadsInProcess(), before + 1);
  stuck->release();
  ASSERT_TRUE(stuck->waitFinished(1));
  EXPECT_TRUE(waitForThreads(before)) << "the detached thread ends once its job returns";
  EXPECT_FALSE(*queuedRan);
}

}  // namespace
}  // namespace brenvik::term
