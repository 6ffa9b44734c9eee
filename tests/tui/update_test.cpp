// Update rules of the dashboard: keys, wheel, ticks, size events and the
// live feed's messages. Commands are told apart by the kind of task they
// hold (each command factory makes its own kind of callable).

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "tui/commands.h"
#include "tui/model.h"

namespace brenvik::tui {
namespace {

using Task = model::Cmd::Task;

std::type_index kindOf(const model::Cmd& c) { return std::type_index(c.tasks().at(0).target_type()); }

struct kinds {
  std::type_index stream = kindOf(startStreaming(nullptr, "", nullptr, nullptr));
  std::type_index tick = kindOf(brenvik::tui::tick());
  std::type_index drain = kindOf(drainLines(nullptr));
  std::type_index probe = kindOf(fetchSysStats(nullptr));
  std::type_index history = kindOf(loadHistory(nullptr, "", tabDay, Clock::now()));
  std::type_index watch = kindOf(watchLines(nullptr, nullptr));

  std::string name(const Task& t) const {
    const std::type_index k(t.target_type());
    if (k == stream) return "stream";
    if (k == tick) return "tick";
    if (k == drain) return "drain";
    if (k == probe) return "probe";
    if (k == history) return "history";
    if (k == watch) return "watch";
    return "?";
  }
  std::vector<std::string> names(const model::Cmd& c) const {
    std::vector<std::string> out;
    for (const Task& t : c.tasks()) out.push_back(name(t));
    return out;
  }
};

using names = std::vector<std::string>;

model testModel() {
  model m = initialModel(nullptr, "/var/log/caddy/access.log");
  const Clock::time_point fixed = Clock::time_point(std::chrono::seconds(1'800'000'000));
  m.now = [fixed] { return fixed; };
  return m;
}

TEST(InitialModel, DefaultsUntilTheFirstEvents) {
  const auto before = Clock::now();
  model m = initialModel(nullptr, "/srv/log");
  const auto after = Clock::now();
  EXPECT_EQ(m.width, 120);
  EXPECT_EQ(m.height, 40);
  EXPECT_EQ(m.logPath, "/srv/log");
  ASSERT_TRUE(m.lineCh);
  EXPECT_EQ(m.lineCh->capacity(), 8192u);
  ASSERT_TRUE(m.doneCh);
  EXPECT_FALSE(m.doneCh->raised());
  EXPECT_EQ(m.activeTab, tabLive);
  EXPECT_EQ(m.liveStats.TotalRequests, 0);
  EXPECT_GE(m.liveStart, before);
  EXPECT_LE(m.liveStart, after);
  EXPECT_FALSE(m.err);
  EXPECT_FALSE(m.history[0].loaded || m.history[0].loading || m.history[1].loaded || m.history[1].loading);
}

TEST(Init, StartsStreamTickAndProbeAndNoHistory) {
  model m = testModel();
  const model::Cmd c = m.Init();
  EXPECT_FALSE(c.quits());
  EXPECT_EQ(kinds().names(c), (names{"stream", "tick", "probe", "watch"}));
}

TEST(UpdateKeys, OnlyExactTextsAct) {
  struct Case {
    std::string key;
    viewTab wantTab;
    std::int64_t wantOffset;
    names wantCmd;
  };
  // Every case starts on ERRORS scrolled to row 7.
  const Case cases[] = {
      {"1", tabLive, 0, {}},          {"2", tabDay, 0, {"history"}},
      {"3", tabWeek, 0, {"history"}}, {"4", tabErrors, 0, {"history"}},
      {"Q", tabErrors, 7, {}},        {"alt+1", tabErrors, 7, {}},
      {"alt+q", tabErrors, 7, {}},    {"up", tabErrors, 7, {}},
      {"5", tabErrors, 7, {}},        {"", tabErrors, 7, {}},
      {"ctrl+d", tabErrors, 7, {}},
  };
  const kinds k;
  for (const Case& c : cases) {
    SCOPED_TRACE("key \"" + c.key + "\"");
    model m = testModel();
    m.activeTab = tabErrors;
    m.errorsScrollOffset = 7;
    const model::Cmd cmd = m.Update(term::KeyMsg{c.key});
    EXPECT_EQ(m.activeTab, c.wantTab);
    EXPECT_EQ(m.errorsScrollOffset, c.wantOffset);
    EXPECT_FALSE(cmd.quits());
    EXPECT_EQ(k.names(cmd), c.wantCmd);
    EXPECT_FALSE(m.doneCh->raised());
  }
}

TEST(UpdateKeys, SlotRequestsNameTheRightSlot) {
  struct Case {
    std::string key;
    bool daySlot, weekSlot;
  };
  const Case cases[] = {{"2", true, false}, {"3", false, true}, {"4", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    model m = testModel();
    m.Update(term::KeyMsg{c.key});
    EXPECT_EQ(m.history[0].loading, c.daySlot);
    EXPECT_EQ(m.history[1].loading, c.weekSlot);
  }
}

TEST(UpdateKeys, SameTabKeyResetsTheOffset) {
  model m = testModel();
  m.Update(term::KeyMsg{"4"});
  m.errorsScrollOffset = 12;
  m.Update(term::KeyMsg{"4"});
  EXPECT_EQ(m.activeTab, tabErrors);
  EXPECT_EQ(m.errorsScrollOffset, 0);
}

TEST(UpdateKeys, QuitKeysRaiseTheDoneSignalOnce) {
  for (const std::string key : {"q", "ctrl+c"}) {
    for (const bool errorScreen : {false, true}) {
      SCOPED_TRACE(key + (errorScreen ? " on the error screen" : ""));
      model m = testModel();
      if (errorScreen) m.Update(errMsg{Error("stream failed")});
      std::atomic<int> raised = 0;
      m.doneCh->onRaise([&] { ++raised; });
      const model::Cmd first = m.Update(term::KeyMsg{key});
      const model::Cmd second = m.Update(term::KeyMsg{"q"});
      EXPECT_TRUE(first.quits());
      EXPECT_TRUE(second.quits());
      EXPECT_TRUE(first.tasks().empty());
      EXPECT_TRUE(m.doneCh->raised());
      EXPECT_EQ(raised.load(), 1);
    }
  }
}

TEST(UpdateMouse, WheelScrollsOnlyTheErrorsTab) {
  using B = term::MouseButton;
  using A = term::MouseAction;
  struct Case {
    viewTab tab;
    std::int64_t start;
    B button;
    A action;
    std::int64_t want;
  };
  const Case cases[] = {
      {tabErrors, 0, B::wheelDown, A::press, 1},
      {tabErrors, 5, B::wheelDown, A::motion, 6},
      {tabErrors, 1000, B::wheelDown, A::press, 1001},  // no upper limit here
      {tabErrors, 5, B::wheelUp, A::press, 4},
      {tabErrors, 1, B::wheelUp, A::release, 0},
      {tabErrors, 0, B::wheelUp, A::press, 0},  // never below 0
      {tabErrors, 5, B::left, A::press, 5},
      {tabErrors, 5, B::right, A::press, 5},
      {tabErrors, 5, B::none, A::motion, 5},
      {tabLive, 5, B::wheelDown, A::press, 5},
      {tabDay, 5, B::wheelUp, A::press, 5},
      {tabWeek, 0, B::wheelDown, A::press, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "tab " << c.tab << " offset " << c.start << " button " << static_cast<int>(c.button));
    model m = testModel();
    m.activeTab = c.tab;
    m.errorsScrollOffset = c.start;
    const model::Cmd cmd = m.Update(term::MouseMsg{10, 10, c.button, c.action});
    EXPECT_EQ(m.errorsScrollOffset, c.want);
    EXPECT_TRUE(cmd.empty());
  }
}

TEST(UpdateSize, WindowSizeReplacesWidthAndHeight) {
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{80, 24}, Case{200, 60}, Case{0, 0}, Case{120, 40}}) {
    model m = testModel();
    const model::Cmd cmd = m.Update(term::WindowSizeMsg{c.w, c.h});
    EXPECT_EQ(m.width, c.w);
    EXPECT_EQ(m.height, c.h);
    EXPECT_TRUE(cmd.empty());
  }
}

TEST(UpdateTick, ProbesOnEveryFifthTick) {
  model m = testModel();
  const kinds k;
  for (int i = 1; i <= 15; ++i) {
    SCOPED_TRACE(i);
    const model::Cmd cmd = m.Update(tickMsg{m.now()});
    EXPECT_EQ(m.ticks, i);
    EXPECT_FALSE(cmd.quits());
    if (i % 5 == 0) {
      EXPECT_EQ(k.names(cmd), (names{"tick", "drain", "probe"}));
    } else {
      EXPECT_EQ(k.names(cmd), (names{"tick", "drain"}));
    }
  }
}

TEST(UpdateTick, GoesOnOnTheErrorScreen) {
  model m = testModel();
  m.Update(errMsg{Error("stream failed")});
  m.ticks = 4;
  EXPECT_EQ(kinds().names(m.Update(tickMsg{m.now()})), (names{"tick", "drain", "probe"}));
}

TEST(UpdateMessages, ErrMsgStaysAndSysStatsTakeZerosToo) {
  model m = testModel();
  m.Update(sysStatsMsg{42.5, 700, 2000});
  EXPECT_DOUBLE_EQ(m.cpu, 42.5);
  EXPECT_EQ(m.memUsed, 700);
  EXPECT_EQ(m.memTotal, 2000);
  m.Update(sysStatsMsg{});  // a failed probe
  EXPECT_EQ(m.cpu, 0);
  EXPECT_EQ(m.memUsed, 0);
  EXPECT_EQ(m.memTotal, 0);

  EXPECT_TRUE(m.Update(errMsg{Error("tail refused")}).empty());
  ASSERT_TRUE(m.err);
  EXPECT_EQ(m.err->what(), "tail refused");
}

const char* kLine200 =
    R"({"level":"info","ts":1797800773.908733,"logger":"http.log.access.log0","msg":"handled request",)"
    R"("request":{"remote_ip":"127.0.0.1","remote_port":"35824","proto":"HTTP/1.1","method":"GET",)"
    R"("host":"a.test","uri":"/","headers":{}},"duration":0.002,"size":52,"status":200})";
const char* kLine404 =
    R"({"level":"info","ts":1797800774.1,"logger":"http.log.access.log0","msg":"handled request",)"
    R"("request":{"remote_ip":"10.0.0.9","remote_port":"1","proto":"HTTP/1.1","method":"GET",)"
    R"("host":"b.test","uri":"/x","headers":{}},"duration":0.004,"size":10,"status":404})";

TEST(UpdateLines, DecodedLinesCountAndEveryBatchChainsADrain) {
  model m = testModel();
  const kinds k;
  const model::Cmd cmd = m.Update(newLinesMsg{{kLine200, "not json", kLine404, "", kLine200}});
  EXPECT_EQ(k.names(cmd), (names{"drain"}));
  EXPECT_EQ(m.liveStats.TotalRequests, 3);
  EXPECT_EQ(m.liveStats.TotalBytes, 114);
  EXPECT_EQ(m.liveStats.TopHosts["a.test"], 2);
  EXPECT_EQ(m.liveStats.StatusCodes[404], 1);

  const model::Cmd bad = m.Update(newLinesMsg{{"{}", "garbage"}});
  EXPECT_EQ(k.names(bad), (names{"drain"}));
  EXPECT_EQ(m.liveStats.TotalRequests, 3);

  // A batch of the waiting drain counts the same and re-arms that drain.
  const model::Cmd watched = m.Update(newLinesMsg{{kLine404}, true});
  EXPECT_EQ(k.names(watched), (names{"watch"}));
  EXPECT_EQ(m.liveStats.StatusCodes[404], 2);
}

// The waiting drain takes lines as soon as they are queued, and gives up
// without a message when the dashboard quits.
TEST(WatchLines, WaitsForLinesAndEndsOnDone) {
  auto queue = std::make_shared<LineQueue>(kLineQueueCapacity);
  auto done = std::make_shared<DoneSignal>();
  std::optional<model::Msg> got;
  std::thread waiter([&] { got = watchLines(queue, done).tasks().at(0)(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::string> a = {"a"};
  ASSERT_EQ(queue->tryPushSome(a, 0), 1u);
  waiter.join();
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::get<newLinesMsg>(*got).watched);
  EXPECT_EQ(std::get<newLinesMsg>(*got).lines, (std::vector<std::string>{"a"}));

  std::thread quitter([&] { got = watchLines(queue, done).tasks().at(0)(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  done->raise();
  quitter.join();
  EXPECT_FALSE(got);
}

TEST(DrainLines, TakesWhatIsQueuedInOrderUpToTheBatchSize) {
  auto queue = std::make_shared<LineQueue>(kDrainBatch + 5);
  EXPECT_FALSE(drainLines(queue).tasks().at(0)());  // empty queue: no message

  std::vector<std::string> queued;
  for (std::size_t i = 0; i < kDrainBatch + 5; ++i) queued.push_back(std::to_string(i));
  ASSERT_EQ(queue->tryPushSome(queued, 0), queued.size());
  auto first = drainLines(queue).tasks().at(0)();
  ASSERT_TRUE(first);
  const auto& lines = std::get<newLinesMsg>(*first).lines;
  ASSERT_EQ(lines.size(), kDrainBatch);
  EXPECT_EQ(lines.front(), "0");
  EXPECT_EQ(lines.back(), std::to_string(kDrainBatch - 1));

  auto rest = drainLines(queue).tasks().at(0)();
  ASSERT_TRUE(rest);
  EXPECT_EQ(std::get<newLinesMsg>(*rest).lines,
            (std::vector<std::string>{"10000", "10001", "10002", "10003", "10004"}));
  EXPECT_FALSE(drainLines(queue).tasks().at(0)());
}

TEST(DrainLines, AFullDashboardQueueGoesInOneBatch) {
  model m = testModel();
  std::vector<std::string> lines(kLineQueueCapacity + 1, "l");
  ASSERT_EQ(m.lineCh->tryPushSome(lines, 0), kLineQueueCapacity);  // the queue is full
  auto msg = drainLines(m.lineCh).tasks().at(0)();
  ASSERT_TRUE(msg);
  EXPECT_EQ(std::get<newLinesMsg>(*msg).lines.size(), kLineQueueCapacity);
  EXPECT_EQ(m.lineCh->size(), 0u);
}

}  // namespace
}  // namespace brenvik::tui
