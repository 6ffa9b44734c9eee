#include "core/line_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace brenvik {
namespace {

using namespace std::chrono_literals;

TEST(LineQueue, KeepsOrderAndBoundsTryPush) {
  LineQueue q(3);
  int rooms = 0;
  q.setOnRoom([&] { ++rooms; });
  for (std::string l : {"a", "b", "c"}) ASSERT_TRUE(q.tryPush(l));
  std::string d = "d";
  EXPECT_FALSE(q.tryPush(d));
  EXPECT_EQ(d, "d");  // refused lines stay with the caller
  EXPECT_EQ(q.popBatch(2), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rooms, 1);  // the pop made room in a full queue
  std::vector<std::string> more{"x", "y", "z"};
  EXPECT_EQ(q.tryPushSome(more, 0), 2u);
  EXPECT_EQ(more[2], "z");
  EXPECT_EQ(q.popBatch(10), (std::vector<std::string>{"c", "x", "y"}));
  EXPECT_EQ(rooms, 2);
  EXPECT_TRUE(q.popBatch(10).empty());
  EXPECT_EQ(rooms, 2);
}

TEST(LineQueue, PushWaitsWhileFullUntilAPop) {
  LineQueue q(1);
  DoneSignal done;
  ASSERT_TRUE(q.push("first", done));
  auto second = std::async(std::launch::async, [&] { return q.push("second", done); });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(q.popBatch(10), std::vector<std::string>{"first"});
  EXPECT_TRUE(second.get());
  EXPECT_EQ(q.popBatch(10), std::vector<std::string>{"second"});
}

TEST(LineQueue, DoneWhileWaitingEndsWithoutDelivering) {
  LineQueue q(1);
  DoneSignal done;
  ASSERT_TRUE(q.push("first", done));
  auto blocked = std::async(std::launch::async, [&] { return q.push("never", done); });
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
  done.raise();
  EXPECT_FALSE(blocked.get());
  EXPECT_EQ(q.popBatch(10), std::vector<std::string>{"first"});
  // Once raised, a full queue refuses at once.
  ASSERT_TRUE(q.push("again", done));
  EXPECT_FALSE(q.push("late", done));
}

TEST(LineQueue, OutlivesNoSignalItWaitedOn) {
  // A queue that waited once leaves nothing behind in the signal.
  DoneSignal done;
  {
    LineQueue q(1);
    ASSERT_TRUE(q.push("a", done));
    auto waiter = std::async(std::launch::async, [&] { return q.push("b", done); });
    std::this_thread::sleep_for(20ms);
    q.popBatch(1);
    EXPECT_TRUE(waiter.get());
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

TEST(LineQueue, OneWriterManyReadersLoseNothing) {
  LineQueue q(64);
  DoneSignal done;
  constexpr int kLines = 20000;
  std::atomic<int> got{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        got += static_cast<int>(q.popBatch(7).size());
        std::this_thread::yield();
      }
    });
  }
  for (int i = 0; i < kLines; ++i) ASSERT_TRUE(q.push(std::to_string(i), done));
  while (got < kLines) std::this_thread::yield();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(got.load(), kLines);
}

}  // namespace
}  // namespace brenvik
