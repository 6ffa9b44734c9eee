#include "core/line_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brenvik {
namespace {

using namespace std::chrono_literals;

// Lines as the stream hands them over: one batch, taken or refused whole.
LineBatch batch(std::initializer_list<std::string_view> lines) { return LineBatch(lines); }
std::vector<std::string> texts(std::initializer_list<const char*> lines) {
  return {lines.begin(), lines.end()};
}

TEST(LineQueue, KeepsOrderAndRefusesBatchesWhileFull) {
  LineQueue q(3);
  int rooms = 0;
  q.setOnRoom([&] { ++rooms; });
  LineBatch first = batch({"a", "b"});
  EXPECT_TRUE(q.tryPush(first));
  EXPECT_TRUE(first.empty());  // moved into the queue
  LineBatch second = batch({"c", "d"});
  EXPECT_TRUE(q.tryPush(second));  // room for one more line: the batch goes whole
  EXPECT_EQ(q.size(), 4u);
  LineBatch third = batch({"x"});
  EXPECT_FALSE(q.tryPush(third));  // full: refused, and it stays with the caller
  EXPECT_EQ(third, batch({"x"}));
  // Whole batches, at least one, more while they fit in max.
  EXPECT_EQ(lineTexts(q.popBatch(1)), texts({"a", "b"}));
  EXPECT_EQ(rooms, 1);  // the pop made room in a full queue
  EXPECT_TRUE(q.tryPush(third));
  LineBatch more = batch({"y", "z"});
  EXPECT_FALSE(q.tryPush(more));                           // three lines: full again
  EXPECT_EQ(lineTexts(q.popBatch(2)), texts({"c", "d"}));  // c, d and x would be three
  EXPECT_EQ(rooms, 2);
  EXPECT_TRUE(q.tryPush(more));
  EXPECT_EQ(lineTexts(q.popBatch(10)), texts({"x", "y", "z"}));
  EXPECT_TRUE(q.popBatch(10).empty());
  EXPECT_EQ(rooms, 3);
  EXPECT_TRUE(q.popBatch(10).empty());
  EXPECT_EQ(rooms, 3);  // popping an empty queue makes no room
}

TEST(LineQueue, WaitBatchWaitsForALineOrTheSignal) {
  LineQueue q(4);
  DoneSignal done;
  auto waiter = std::async(std::launch::async, [&] { return q.waitBatch(10, done); });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  LineBatch lines = batch({"a", "b"});
  ASSERT_TRUE(q.tryPush(lines));
  const std::vector<LineBatch> got = waiter.get();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front()[0], "a");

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
  LineBatch lines = batch({"a", "b"});
  ASSERT_TRUE(q.tryPush(lines));
  q.close();
  EXPECT_TRUE(q.closed());
  EXPECT_EQ(lineTexts(q.waitBatch(10, done)), texts({"a", "b"}));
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
    LineBatch line = batch({"a"});
    ASSERT_TRUE(q.tryPush(line));  // waitBatch subscribes before it looks
    EXPECT_EQ(lineTexts(waiter.get()), texts({"a"}));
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
        for (const LineBatch& b : q.popBatch(7)) {
          for (std::string_view line : b) {
            sum += std::stoll(std::string(line));
            ++got;
          }
        }
        std::this_thread::yield();
      }
    });
  }
  // Batches of 1 to 9 lines, on the storage the readers' batches leave.
  for (int next = 0; next < kLines;) {
    LineBatch b = q.spareBatch().value();
    for (int end = std::min(kLines, next + 1 + next % 9); next < end; ++next) b.append(std::to_string(next));
    for (;;) {
      {
        std::lock_guard lock(mu);
        room = false;
      }
      if (q.tryPush(b)) break;
      // Paused: wait for the queue's word, or find room made before the wait began.
      std::unique_lock lock(mu);
      ASSERT_TRUE(roomCv.wait_for(lock, 10s, [&] { return room; })) << "no word of room before line " << next;
    }
  }
  while (got < kLines) std::this_thread::yield();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(got.load(), kLines);
  EXPECT_EQ(sum.load(), static_cast<long long>(kLines) * (kLines - 1) / 2);
}

// A queue whose storages are a pool of kStorages, a writer as the stream is
// one (it pauses when the queue refuses a batch or gives no storage, and goes
// on at the queue's word), and a slow reader that holds what it takes for a
// while, as the dashboard's drains do (one being counted, more waiting behind
// it). The writer runs out of storage again and again, yet no more than the
// pool are ever out, every line arrives once and in order, and at the end
// every storage is back and none more was made.
TEST(LineQueue, APoolOfStoragesBoundsABurstAgainstASlowReader) {
  constexpr std::size_t kStorages = 6;
  constexpr int kLines = 20000;
  constexpr std::size_t kHeldPops = 3;
  LineQueue q(64, kStorages);
  std::mutex mu;
  std::condition_variable wordCv;
  bool word = false;
  const auto tell = [&] {
    std::lock_guard lock(mu);
    word = true;
    wordCv.notify_one();
  };
  q.setOnRoom(tell);
  q.setOnStorage(tell);
  std::atomic<bool> stop{false};
  std::vector<std::string> got;
  std::thread reader([&] {
    std::deque<std::vector<LineBatch>> held;
    while (!stop) {
      std::vector<LineBatch> taken = q.popBatch(10000);
      if (taken.empty()) {
        // Nothing queued: the oldest drain is done with.
        if (!held.empty()) held.pop_front();
        std::this_thread::yield();
        continue;
      }
      for (const LineBatch& b : taken) got.insert(got.end(), b.begin(), b.end());
      held.push_back(std::move(taken));
      if (held.size() > kHeldPops) held.pop_front();
    }
  });
  int refusedStorage = 0;
  for (int next = 0; next < kLines;) {
    std::optional<LineBatch> b;
    for (;;) {
      {
        std::lock_guard lock(mu);
        word = false;
      }
      b = q.spareBatch();
      if (b) break;
      ++refusedStorage;
      std::unique_lock lock(mu);
      ASSERT_TRUE(wordCv.wait_for(lock, 10s, [&] { return word; }))
          << "no storage came back before line " << next;
    }
    for (int end = std::min(kLines, next + 1 + next % 9); next < end; ++next) b->append(std::to_string(next));
    for (;;) {
      {
        std::lock_guard lock(mu);
        word = false;
      }
      if (q.tryPush(*b)) break;
      std::unique_lock lock(mu);
      ASSERT_TRUE(wordCv.wait_for(lock, 10s, [&] { return word; })) << "no word of room before line " << next;
    }
  }
  while (q.size() > 0) std::this_thread::yield();
  stop = true;
  reader.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(got[i], std::to_string(i)) << "line " << i;
  EXPECT_GT(refusedStorage, 0);  // the pool, not the queue, held the writer back
  EXPECT_LE(q.recycler().peakOut(), kStorages);
  EXPECT_EQ(q.recycler().out(), 0u);
  EXPECT_LE(q.recycler().made(), kStorages);
  EXPECT_EQ(q.recycler().spares(), q.recycler().made());  // a pool keeps what it made
}

}  // namespace
}  // namespace brenvik
