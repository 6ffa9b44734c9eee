/*
 * Runs runProgram with small models and checks its loop: the order in which messages reach update,
 * which threads do the work, how commands, batches and timers behave, and what becomes of
 * unfinished work at quit. Harness feeds input through a pipe, captures the output and fixes the
 * size, so no terminal is needed. TestModel records each message and leaves the choice of command
 * to callbacks, which a test sets before Harness::run; the records are read once that returns.
 * Some tests also count the threads of the process, which needs Linux's /proc.
 */
#include "term/program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/done_signal.h"
#include "term/worker_pool.h"

namespace brenvik::term {
namespace {

using namespace std::chrono_literals;

// Each thread has an entry in /proc/self/task, the calling one included. Threads that have nothing
// to do with the loop count too, so the tests compare two readings instead of expecting a fixed
// number.
std::size_t threadsInProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Polls until the process has `n` threads (a detached thread ends a moment
// after its job returns).
bool waitForThreads(std::size_t n) {
  // 10,000 tries with a sleep of 1 ms: it gives up after ten seconds or somewhat more.
  for (int i = 0; i < 10'000; ++i) {
    if (threadsInProcess() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Raised when a message is destroyed: tells a test that a late message was dropped.
struct DropSignal {
  std::promise<void> destroyed;
  // Runs once, when the last shared_ptr to the signal goes: the promise member makes the struct
  // impossible to copy, and setting a promise twice would throw.
  ~DropSignal() { destroyed.set_value(); }
};

struct AppMsg {
  int value = 0;
  // Filled in by the task itself, so that a test can compare it with the loop's thread. A default
  // id stands for no thread.
  std::thread::id thread;
  // Shared because messages get copied, for one into TestModel::apps: the signal fires only when
  // the last copy is gone. Null where a test does not need it.
  std::shared_ptr<DropSignal> onDrop;
};
struct TickMsg {
  std::chrono::system_clock::time_point at;
};

// A model steered by the test. It records a message before it calls onUpdate, so the callback
// finds the current message already in log and apps. A callback left unset means an empty command.
struct TestModel {
  using Msg = std::variant<KeyMsg, MouseMsg, WindowSizeMsg, AppMsg, TickMsg>;
  std::function<Cmd<Msg>()> onInit;
  std::function<Cmd<Msg>(TestModel&, const Msg&)> onUpdate;
  std::vector<std::string> log;
  std::vector<AppMsg> apps;
  std::vector<std::thread::id> updateThreads;
  int initCalls = 0;

  Cmd<Msg> init() {
    ++initCalls;
    return onInit ? onInit() : Cmd<Msg>();
  }
  Cmd<Msg> update(const Msg& msg) {
    updateThreads.push_back(std::this_thread::get_id());
    if (const auto* k = std::get_if<KeyMsg>(&msg)) {
      log.push_back("key " + k->key);
      // Returns before onUpdate is asked, so no test's callback can hold up the watchdog. The byte
      // it writes, 0x1d, is "]" (0x5d) with only the low five bits kept, which is how ctrl+] is
      // sent.
      if (k->key == "ctrl+]") return Cmd<Msg>::quit();  // the watchdog's way out
    } else if (const auto* m = std::get_if<MouseMsg>(&msg)) {
      log.push_back("mouse " + std::to_string(static_cast<int>(m->button)));
    } else if (const auto* s = std::get_if<WindowSizeMsg>(&msg)) {
      log.push_back("size " + std::to_string(s->width) + "x" + std::to_string(s->height));
    } else if (const auto* a = std::get_if<AppMsg>(&msg)) {
      log.push_back("app " + std::to_string(a->value));
      apps.push_back(*a);
    } else {
      log.push_back("tick");
    }
    return onUpdate ? onUpdate(*this, msg) : Cmd<Msg>();
  }
  // The count changes with each message, so a frame tells how many messages the model had seen
  // when it was drawn.
  std::string view() const { return "messages " + std::to_string(log.size()); }
};
using Msg = TestModel::Msg;

bool isKey(const Msg& msg, const char* key) {
  const auto* k = std::get_if<KeyMsg>(&msg);
  return k != nullptr && k->key == key;
}

// Runs a model on this thread with `input` waiting in a pipe, drawing into
// a capture. A watchdog ends a stuck loop after a few seconds.
struct Harness {
  // One entry for each call of the sink, in order.
  std::vector<std::string> frames;
  bool watchdogFired = false;
  // Copied into the options by run(), so it has to be set before that call.
  std::function<void()> stopTasks;

  Status run(TestModel& model, const std::string& input) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    if (!input.empty()) {
      // Written before the loop starts reading, so the input must fit in the pipe's buffer or this
      // call would block. The write end stays open during the run: the loop sees no end of input,
      // and the watchdog can still write.
      EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    ProgramOptions options;
    options.inputFd = fds[0];
    options.sink = [this](std::string_view bytes) { frames.emplace_back(bytes); };
    // Reaches the model as a message of its own, which is why the expected logs start with "size
    // 40x10".
    options.fixedSize = WindowSizeMsg{40, 10};
    options.stopTasks = stopTasks;

    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mu);
      // The predicate is checked before waiting, so a run that ends before this thread gets here
      // is noticed too. False comes back only when ten seconds have passed unfinished.
      if (!cv.wait_for(lock, 10s, [&] { return finished; })) {
        watchdogFired = true;
        (void)!write(fds[1], "\x1d", 1);
      }
    });
    Status status = runProgram(model, options);
    {
      // Set under the lock: otherwise the notify could fall between the watchdog's check and its
      // sleep, and join() would wait out the ten seconds.
      std::lock_guard lock(mu);
      finished = true;
    }
    cv.notify_all();
    // Joined before the pipe is closed, so the watchdog cannot write to a closed descriptor, and
    // before watchdogFired, which the other thread sets, is read.
    watchdog.join();
    close(fds[0]);
    close(fds[1]);
    EXPECT_FALSE(watchdogFired) << "the loop did not end by itself";
    return status;
  }
};

TEST(Program, KeysReachUpdateInOrderOnTheLoopThread) {
  TestModel model;
  model.onUpdate = [](TestModel&, const Msg& msg) { return isKey(msg, "q") ? Cmd<Msg>::quit() : Cmd<Msg>(); };
  Harness h;
  // Seven inputs follow the size message, the two bytes of "é" and the whole mouse report being
  // one each. That makes the eight messages the last frame must show, so the loop draws again
  // after the update that quits. Ctrl+c is an ordinary key here: the ones after it still arrive.
  ASSERT_TRUE(h.run(model, "aQ\x1b[A\x03\xc3\xa9\x1b[<65;3;4Mq"));
  const std::vector<std::string> want = {"size 40x10", "key a", "key Q",   "key up",
                                         "key ctrl+c", "key é", "mouse 5", "key q"};
  EXPECT_EQ(model.log, want);
  for (const auto id : model.updateThreads) EXPECT_EQ(id, std::this_thread::get_id());
  ASSERT_FALSE(h.frames.empty());
  EXPECT_NE(h.frames.back().find("messages 8"), std::string::npos) << "the last frame shows the final model";
}

TEST(Program, LoneEscapeArrivesAfterItsTimeout) {
  TestModel model;
  model.onUpdate = [](TestModel&, const Msg& msg) {
    return isKey(msg, "esc") ? Cmd<Msg>::quit() : Cmd<Msg>();
  };
  Harness h;
  // Nothing follows the ESC and the pipe stays open, so only the passing of time can turn it into
  // a key.
  ASSERT_TRUE(h.run(model, "x\x1b"));
  EXPECT_EQ(model.log, (std::vector<std::string>{"size 40x10", "key x", "key esc"}));
}

TEST(Program, CommandRunsOnWorkerAndItsMessageComesBack) {
  TestModel model;
  model.onInit = [] {
    return Cmd<Msg>([]() -> std::optional<Msg> { return AppMsg{7, std::this_thread::get_id(), nullptr}; });
  };
  model.onUpdate = [](TestModel&, const Msg& msg) {
    if (std::holds_alternative<AppMsg>(msg)) return Cmd<Msg>::quit();
    // A task with no message, from update.
    if (std::holds_alternative<WindowSizeMsg>(msg))
      return Cmd<Msg>([]() -> std::optional<Msg> { return {}; });
    return Cmd<Msg>();
  };
  Harness h;
  ASSERT_TRUE(h.run(model, ""));
  ASSERT_EQ(model.apps.size(), 1u);
  EXPECT_EQ(model.apps[0].value, 7);
  EXPECT_NE(model.apps[0].thread, std::this_thread::get_id()) << "commands never run on the loop";
  EXPECT_EQ(model.initCalls, 1);
}

TEST(Program, BatchRunsMembersConcurrently) {
  struct Meeting {
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  // Each member answers 1 only when it met the other one while running.
  auto member = [meeting]() -> std::optional<Msg> {
    std::unique_lock lock(meeting->mu);
    ++meeting->arrived;
    meeting->cv.notify_all();
    // Waiting releases the lock, which lets the other member in. Run one after the other, the
    // first would give up after 5 s and answer 0, the second would find both arrived and answer 1:
    // a sum of 1, not the 2 expected below.
    const bool met = meeting->cv.wait_for(lock, 5s, [&] { return meeting->arrived == 2; });
    return AppMsg{met ? 1 : 0, std::this_thread::get_id(), nullptr};
  };
  TestModel model;
  // The empty command in the middle must neither send a message nor hold up its neighbours.
  model.onInit = [&] { return Cmd<Msg>::batch({Cmd<Msg>(member), Cmd<Msg>(), Cmd<Msg>(member)}); };
  model.onUpdate = [](TestModel& m, const Msg&) {
    return m.apps.size() == 2 ? Cmd<Msg>::quit() : Cmd<Msg>();
  };
  Harness h;
  ASSERT_TRUE(h.run(model, ""));
  ASSERT_EQ(model.apps.size(), 2u);
  EXPECT_EQ(model.apps[0].value + model.apps[1].value, 2);
  EXPECT_NE(model.apps[0].thread, model.apps[1].thread);
}

TEST(Program, QuitEndsLoopAndLateResultIsDropped) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto drop = std::make_shared<DropSignal>();
  auto dropped = drop->destroyed.get_future();
  TestModel model;
  model.onInit = [&] {
    Cmd<Msg> late([released, drop]() mutable -> std::optional<Msg> {
      // Blocks until the test sets the promise after run() has returned, so the loop has to end
      // with this task unfinished.
      released.wait();
      return AppMsg{1, std::this_thread::get_id(), std::move(drop)};
    });
    return Cmd<Msg>::batch({std::move(late), Cmd<Msg>::quit()});
  };
  drop.reset();
  // Read before run() starts any thread. The wait at the end of the test expects the count to fall
  // back to this once the task is released.
  const std::size_t threadsBefore = threadsInProcess();
  {
    Harness h;
    ASSERT_TRUE(h.run(model, ""));
  }
  EXPECT_TRUE(model.apps.empty());
  release->set_value();  // the task finishes after the loop has gone
  EXPECT_EQ(dropped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(model.apps.empty());
  EXPECT_TRUE(waitForThreads(threadsBefore)) << "its thread ended with it";
}

TEST(Program, TimersFireInDeadlineOrderOnTheLoopWithoutAThread) {
  const auto start = std::chrono::system_clock::now();
  // One time point for both timers: two calls of now() would give different deadlines, and the tie
  // would go untested.
  const auto sameDeadline = std::chrono::steady_clock::now() + 5ms;
  auto app = [](int value) {
    return [value](std::chrono::system_clock::time_point) { return Msg(AppMsg{value, {}, nullptr}); };
  };
  std::size_t threadsAtStart = 0;
  std::vector<std::size_t> threadsAtFiring;
  TestModel model;
  model.onInit = [&] {
    // Counted inside the run, so the harness's watchdog is already part of the number.
    threadsAtStart = threadsInProcess();
    // Listed out of order on purpose of the check: the deadlines are 30, 20, 5, 5 and 0 ms, and
    // the log must read 0, 1, 2, 3, tick.
    return Cmd<Msg>::batch({
        tick<Msg>(30ms, [](auto at) { return TickMsg{at}; }),
        after<Msg>(20ms, Msg(AppMsg{3, {}, nullptr})),
        Cmd<Msg>::timer({sameDeadline, app(1)}),
        Cmd<Msg>::timer({sameDeadline, app(2)}),  // equal deadlines: in the order made
        after<Msg>(0ms, Msg(AppMsg{0, {}, nullptr})),
    });
  };
  std::chrono::system_clock::time_point firedAt{};
  model.onUpdate = [&](TestModel&, const Msg& msg) {
    if (std::holds_alternative<WindowSizeMsg>(msg)) return Cmd<Msg>();
    threadsAtFiring.push_back(threadsInProcess());
    if (const auto* t = std::get_if<TickMsg>(&msg)) {
      firedAt = t->at;
      return Cmd<Msg>::quit();
    }
    return Cmd<Msg>();
  };
  Harness h;
  ASSERT_TRUE(h.run(model, ""));
  EXPECT_EQ(model.log, (std::vector<std::string>{"size 40x10", "app 0", "app 1", "app 2", "app 3", "tick"}));
  EXPECT_GE(firedAt - start, 30ms) << "the tick carries its firing time";
  for (const auto n : threadsAtFiring) EXPECT_EQ(n, threadsAtStart) << "no thread waits for a timer";
  for (const auto id : model.updateThreads) EXPECT_EQ(id, std::this_thread::get_id());
}

// However many tasks block, the loop runs them on its few worker threads;
// the rest wait their turn. Quitting ends the loop with timers pending,
// tasks blocked on the stop signal (waited for), a task that ignores it
// (left behind, its message dropped) and tasks never started (dropped).
TEST(Program, BlockedTasksStayWithinThePoolAndQuittingEndsThemAll) {
  // Must be more than the workers left beside the task that ignores the signal, or no task would
  // have to wait its turn.
  constexpr int kBlocked = 20;
  auto stop = std::make_shared<DoneSignal>();
  auto ignorer = std::make_shared<std::promise<void>>();
  auto ignorerRelease = ignorer->get_future().share();
  auto drop = std::make_shared<DropSignal>();
  auto dropped = drop->destroyed.get_future();
  struct Counts {
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
  };
  // Each task holds its own shared_ptr, so the counters last as long as the tasks do. They are
  // atomic because several workers add to them while the loop reads.
  auto counts = std::make_shared<Counts>();
  std::size_t threadsAtStart = 0;
  std::size_t mostThreads = 0;
  // A tick fires once, so onUpdate returns a new one for each further poll.
  auto poll = [] { return tick<Msg>(1ms, [](auto at) { return TickMsg{at}; }); };

  TestModel model;
  model.onInit = [&] {
    threadsAtStart = threadsInProcess();
    std::vector<Cmd<Msg>> all;
    // Occupies a worker without touching the counters, hence the "+ 1" wherever started is
    // compared with the pool size.
    all.emplace_back([ignorerRelease, drop]() mutable -> std::optional<Msg> {
      ignorerRelease.wait();  // takes no notice of the stop signal
      return AppMsg{-1, {}, std::move(drop)};
    });
    for (int i = 0; i < kBlocked; ++i) {
      all.emplace_back([stop, counts]() -> std::optional<Msg> {
        ++counts->started;
        stop->wait();
        ++counts->ended;
        return AppMsg{1, {}, nullptr};
      });
    }
    // Still an hour away at quit: the run could not end in time if the loop waited for its timers.
    all.push_back(tick<Msg>(std::chrono::hours(1), [](auto at) { return TickMsg{at}; }));
    all.push_back(poll());
    return Cmd<Msg>::batch(std::move(all));
  };
  // Polls on a short timer until every worker is busy, then quits as "q" would.
  model.onUpdate = [&](TestModel&, const Msg& msg) {
    if (!std::holds_alternative<TickMsg>(msg)) return Cmd<Msg>();
    mostThreads = std::max(mostThreads, threadsInProcess());
    // With four workers, say, one is held by the first task, so polling goes on until started is
    // 3.
    if (counts->started.load() + 1 < static_cast<int>(WorkerPool::kDefaultThreads)) return poll();
    // Read again because the last worker may have started after the reading above.
    mostThreads = std::max(mostThreads, threadsInProcess());
    return Cmd<Msg>::quit();
  };
  drop.reset();
  const std::size_t threadsBefore = threadsInProcess();
  Harness h;
  // Nothing else in the test raises the signal, so the blocked tasks can end only through this
  // hook.
  h.stopTasks = [stop] { stop->raise(); };
  ASSERT_TRUE(h.run(model, ""));

  EXPECT_EQ(mostThreads, threadsAtStart + WorkerPool::kDefaultThreads);
  EXPECT_EQ(counts->started.load() + 1, static_cast<int>(WorkerPool::kDefaultThreads))
      << "the other tasks never started";
  // Compared at once, without polling, so run() must not return before these tasks have ended.
  // Their messages must not reach update either, as the empty apps below shows.
  EXPECT_EQ(counts->ended.load(), counts->started.load())
      << "tasks that take the stop signal were waited for";
  EXPECT_TRUE(model.apps.empty());
  // The count before the run excludes the watchdog, which is joined by now, so the one extra
  // thread is a worker.
  EXPECT_EQ(threadsInProcess(), threadsBefore + 1) << "only the task that ignores the signal is left";
  ignorer->set_value();
  EXPECT_EQ(dropped.wait_for(10s), std::future_status::ready) << "its late message was dropped";
  EXPECT_TRUE(model.apps.empty());
  EXPECT_TRUE(waitForThreads(threadsBefore));
}

TEST(Program, ManyMessagesEndWithTheLatestModelOnScreen) {
  constexpr int kTasks = 200;
  TestModel model;
  model.onInit = [] {
    std::vector<Cmd<Msg>> all;
    for (int i = 0; i < kTasks; ++i) {
      // Captured by value, since the loop variable is gone by the time a worker runs the task.
      all.emplace_back([i]() -> std::optional<Msg> { return AppMsg{i, {}, nullptr}; });
    }
    return Cmd<Msg>::batch(std::move(all));
  };
  model.onUpdate = [](TestModel& m, const Msg&) {
    return m.apps.size() == kTasks ? Cmd<Msg>::quit() : Cmd<Msg>();
  };
  Harness h;
  ASSERT_TRUE(h.run(model, ""));
  EXPECT_EQ(model.apps.size(), static_cast<size_t>(kTasks));
  ASSERT_FALSE(h.frames.empty());
  // 200 task messages and the size message make 201. Only the last frame is checked: the number of
  // frames before it is left open.
  EXPECT_NE(h.frames.back().find("messages " + std::to_string(kTasks + 1)), std::string::npos);
}

TEST(Program, NoTerminalIsAnError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TestModel model;
  ProgramOptions options;
  // A pipe is no terminal, and neither a sink nor a fixed size is given to do without one.
  options.inputFd = fds[0];
  options.outputFd = fds[1];
  const Status status = runProgram(model, options);
  close(fds[0]);
  close(fds[1]);
  // Stops the test here on success, as there would be no error to read below.
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().what().starts_with("could not open a terminal: ")) << status.error().what();
  // The failure must come before the model is started, so init cannot have set any work going.
  EXPECT_EQ(model.initCalls, 0);
}

}  // namespace
}  // namespace brenvik::term
