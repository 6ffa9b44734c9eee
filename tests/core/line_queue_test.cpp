#include "core/line_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brenvik {
namespace {

using namespace std::chrono_literals;

// Lines as the stream hands them over: a batch, of which the queue takes
// what fits.
std::vector<std::string> batch(std::initializer_list<const char*> lines) {
  return {lines.begin(), lines.end()};
}

TEST(LineQueue, KeepsOrderAndTakesOnlyWhatFits) {
  LineQueue q(3);
  int rooms = 0;
  q.setOnRoom([&] { ++rooms; });
  std::vector<std::string> first = batch({"a", "b", "c", "d"});
  EXPECT_EQ(q.tryPushSome(first, 0), 3u);
  EXPECT_EQ(first[3], "d");  // refused lines stay with the caller
  EXPECT_EQ(q.tryPushSome(first, 3), 0u);
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q.popBatch(2), batch({"a", "b"}));
  EXPECT_EQ(rooms, 1);  // the pop made room in a full queue
  EXPECT_EQ(q.tryPushSome(first, 3), 1u);
  std::vector<std::string> more = batch({"x", "y"});
  EXPECT_EQ(q.tryPushSome(more, 0), 1u);
  EXPECT_EQ(more[1], "y");
  EXPECT_EQ(q.popBatch(10), batch({"c", "d", "x"}));
  EXPECT_EQ(rooms, 2);
  EXPECT_TRUE(q.popBatch(10).empty());
  EXPECT_EQ(rooms, 2);  // popping an empty queue makes no room
}

TEST(LineQueue, WaitBatchWaitsForALineOrTheSignal) {
  LineQueue q(4);
  DoneSignal done;
  auto waiter = std::async(std::launch::async, [&] { return q.waitBatch(10, done); });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  std::vector<std::string> lines = batch({"a", "b"});
  ASSERT_EQ(q.tryPushSome(lines, 0), 2u);
  const std::vector<std::string> got = waiter.get();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "a");

  q.popBatch(10);
  auto quitter = std::async(std::launch::async, [&] { return q.waitBatch(10, done); });
  EXPECT_EQ(quitter.wait_for(50ms), std::future_status::timeout);
  done.raise();
  EXPECT_TRUE(quitter.get().empty());
  EXPECT_TRUE(q.waitBatch(10, done).empty());  // once raised, at once
}

TEST(LineQueue, CloseWakesAWaiterThatThenGetsWhatIsLeft) {
  LineQueue q(4);
  DoneSignal done;
  auto waiter = std::async(std::launch::async, [&] { return q.waitBatch(10, done); });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  q.close();
  EXPECT_TRUE(waiter.get().empty());
  EXPECT_FALSE(done.raised());

  // Lines queued before the close still come out, then the queue is empty.
  q.reopen();
  std::vector<std::string> lines = batch({"a", "b"});
  ASSERT_EQ(q.tryPushSome(lines, 0), 2u);
  q.close();
  EXPECT_TRUE(q.closed());
  EXPECT_EQ(q.waitBatch(10, done), batch({"a", "b"}));
  EXPECT_TRUE(q.waitBatch(10, done).empty());
  q.reopen();
  EXPECT_FALSE(q.closed());
}

TEST(LineQueue, OutlivesNoSignalItWaitedOn) {
  // A queue that waited once leaves nothing behind in the signal.
  DoneSignal done;
  {
    LineQueue q(1);
    auto waiter = std::async(std::launch::async, [&] { return q.waitBatch(1, done); });
    std::vector<std::string> line = batch({"a"});
    ASSERT_EQ(q.tryPushSome(line, 0), 1u);  // waitBatch subscribes before it looks
    EXPECT_EQ(waiter.get(), batch({"a"}));
  }
  EXPECT_TRUE(done.raise());  // would touch the dead queue if still registered
}

TEST(DoneSignal, RaisesOnceAndRunsCallbacksNowAndLater) {
  DoneSignal done;
  int early = 0, late = 0, removed = 0;
  done.onRaise([&] { ++early; });
  {
    auto sub = done.subscribe([&] { ++removed; });
  }
  auto waiter = std::async(std::launch::async, [&] {
    done.wait();
    return true;
  });
  EXPECT_FALSE(done.raised());
  EXPECT_TRUE(done.raise());
  EXPECT_FALSE(done.raise());
  EXPECT_TRUE(waiter.get());
  done.onRaise([&] { ++late; });
  EXPECT_EQ(early, 1);
  EXPECT_EQ(late, 1);
  EXPECT_EQ(removed, 0);
  done.wait();  // returns at once
}

// The writer as the stream is one: it pauses when the queue refuses and
// goes on when the queue says a pop made room. Nothing is lost or doubled.
TEST(LineQueue, OneWriterManyReadersLoseNothing) {
  LineQueue q(64);
  constexpr int kLines = 20000;
  std::mutex mu;
  std::condition_variable roomCv;
  bool room = false;
  q.setOnRoom([&] {
    std::lock_guard lock(mu);
    room = true;
    roomCv.notify_one();
  });
  std::atomic<int> got{0};
  std::atomic<long long> sum{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        for (const std::string& line : q.popBatch(7)) {
          sum += std::stoll(line);
          ++got;
        }
        std::this_thread::yield();
      }
    });
  }
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) lines.push_back(std::to_string(i));
  for (std::size_t next = 0; next < lines.size();) {
    {
      std::lock_guard lock(mu);
      room = false;
    }
    next += q.tryPushSome(lines, next);
    if (next == lines.size()) break;
    // Paused: wait for the queue's word, or find room made before the wait began.
    std::unique_lock lock(mu);
    ASSERT_TRUE(roomCv.wait_for(lock, 10s, [&] { return room; })) << "no word of room after line " << next;
  }
  while (got < kLines) std::this_thread::yield();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(got.load(), kLines);
  EXPECT_EQ(sum.load(), static_cast<long long>(kLines) * (kLines - 1) / 2);
}

}  // namespace
}  // namespace brenvik
