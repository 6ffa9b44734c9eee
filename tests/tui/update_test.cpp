// update rules of the dashboard: keys, wheel, ticks, size events and the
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

using Task = Model::Cmd::Task;

std::type_index kindOf(const Model::Cmd& c) { return std::type_index(c.tasks().at(0).target_type()); }

struct CommandKinds {
  std::type_index stream = kindOf(startStreaming(nullptr, "", nullptr, nullptr));
  std::type_index tick = kindOf(brenvik::tui::tick());
  std::type_index drain = kindOf(drainLines(nullptr));
  std::type_index probe = kindOf(fetchSysStats(nullptr));
  std::type_index history = kindOf(loadHistory(nullptr, "", Tab::kDay, Clock::now()));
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
  std::vector<std::string> names(const Model::Cmd& c) const {
    std::vector<std::string> out;
    for (const Task& t : c.tasks()) out.push_back(name(t));
    return out;
  }
};

using Names = std::vector<std::string>;

Model testModel() {
  Model m = initialModel(nullptr, "/var/log/caddy/access.log");
  const Clock::time_point fixed = Clock::time_point(std::chrono::seconds(1'800'000'000));
  m.now = [fixed] { return fixed; };
  return m;
}

TEST(InitialModel, DefaultsUntilTheFirstEvents) {
  const auto before = Clock::now();
  Model m = initialModel(nullptr, "/srv/log");
  const auto after = Clock::now();
  EXPECT_EQ(m.width, 120);
  EXPECT_EQ(m.height, 40);
  EXPECT_EQ(m.logPath, "/srv/log");
  ASSERT_TRUE(m.lines);
  EXPECT_EQ(m.lines->capacity(), 8192u);
  ASSERT_TRUE(m.quit);
  EXPECT_FALSE(m.quit->raised());
  EXPECT_EQ(m.activeTab, Tab::kLive);
  EXPECT_EQ(m.liveStats.totalRequests, 0);
  EXPECT_GE(m.liveStart, before);
  EXPECT_LE(m.liveStart, after);
  EXPECT_FALSE(m.err);
  EXPECT_FALSE(m.history[0].loaded || m.history[0].loading || m.history[1].loaded || m.history[1].loading);
}

TEST(init, StartsStreamTickAndProbeAndNoHistory) {
  Model m = testModel();
  const Model::Cmd c = m.init();
  EXPECT_FALSE(c.quits());
  EXPECT_EQ(CommandKinds().names(c), (Names{"stream", "tick", "probe", "watch"}));
}

TEST(UpdateKeys, OnlyExactTextsAct) {
  struct Case {
    std::string key;
    Tab wantTab;
    std::int64_t wantOffset;
    Names wantCmd;
  };
  // Every case starts on ERRORS scrolled to row 7.
  const Case cases[] = {
      {"1", Tab::kLive, 0, {}},          {"2", Tab::kDay, 0, {"history"}},
      {"3", Tab::kWeek, 0, {"history"}}, {"4", Tab::kErrors, 0, {"history"}},
      {"Q", Tab::kErrors, 7, {}},        {"alt+1", Tab::kErrors, 7, {}},
      {"alt+q", Tab::kErrors, 7, {}},    {"up", Tab::kErrors, 7, {}},
      {"5", Tab::kErrors, 7, {}},        {"", Tab::kErrors, 7, {}},
      {"ctrl+d", Tab::kErrors, 7, {}},
  };
  const CommandKinds k;
  for (const Case& c : cases) {
    SCOPED_TRACE("key \"" + c.key + "\"");
    Model m = testModel();
    m.activeTab = Tab::kErrors;
    m.errorsScrollOffset = 7;
    const Model::Cmd cmd = m.update(term::KeyMsg{c.key});
    EXPECT_EQ(m.activeTab, c.wantTab);
    EXPECT_EQ(m.errorsScrollOffset, c.wantOffset);
    EXPECT_FALSE(cmd.quits());
    EXPECT_EQ(k.names(cmd), c.wantCmd);
    EXPECT_FALSE(m.quit->raised());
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
    Model m = testModel();
    m.update(term::KeyMsg{c.key});
    EXPECT_EQ(m.history[0].loading, c.daySlot);
    EXPECT_EQ(m.history[1].loading, c.weekSlot);
  }
}

TEST(UpdateKeys, SameTabKeyResetsTheOffset) {
  Model m = testModel();
  m.update(term::KeyMsg{"4"});
  m.errorsScrollOffset = 12;
  m.update(term::KeyMsg{"4"});
  EXPECT_EQ(m.activeTab, Tab::kErrors);
  EXPECT_EQ(m.errorsScrollOffset, 0);
}

TEST(UpdateKeys, QuitKeysRaiseTheDoneSignalOnce) {
  for (const std::string key : {"q", "ctrl+c"}) {
    for (const bool errorScreen : {false, true}) {
      SCOPED_TRACE(key + (errorScreen ? " on the error screen" : ""));
      Model m = testModel();
      if (errorScreen) m.update(ErrorMsg{Error("stream failed")});
      std::atomic<int> raised = 0;
      m.quit->onRaise([&] { ++raised; });
      const Model::Cmd first = m.update(term::KeyMsg{key});
      const Model::Cmd second = m.update(term::KeyMsg{"q"});
      EXPECT_TRUE(first.quits());
      EXPECT_TRUE(second.quits());
      EXPECT_TRUE(first.tasks().empty());
      EXPECT_TRUE(m.quit->raised());
      EXPECT_EQ(raised.load(), 1);
    }
  }
}

TEST(UpdateMouse, WheelScrollsOnlyTheErrorsTab) {
  using B = term::MouseButton;
  using A = term::MouseAction;
  struct Case {
    Tab tab;
    std::int64_t start;
    B button;
    A action;
    std::int64_t want;
  };
  const Case cases[] = {
      {Tab::kErrors, 0, B::kWheelDown, A::kPress, 1},
      {Tab::kErrors, 5, B::kWheelDown, A::kMotion, 6},
      {Tab::kErrors, 1000, B::kWheelDown, A::kPress, 1001},  // no upper limit here
      {Tab::kErrors, 5, B::kWheelUp, A::kPress, 4},
      {Tab::kErrors, 1, B::kWheelUp, A::kRelease, 0},
      {Tab::kErrors, 0, B::kWheelUp, A::kPress, 0},  // never below 0
      {Tab::kErrors, 5, B::kLeft, A::kPress, 5},
      {Tab::kErrors, 5, B::kRight, A::kPress, 5},
      {Tab::kErrors, 5, B::kNone, A::kMotion, 5},
      {Tab::kLive, 5, B::kWheelDown, A::kPress, 5},
      {Tab::kDay, 5, B::kWheelUp, A::kPress, 5},
      {Tab::kWeek, 0, B::kWheelDown, A::kPress, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tab " << static_cast<int>(c.tab) << " offset " << c.start
                                      << " button " << static_cast<int>(c.button));
    Model m = testModel();
    m.activeTab = c.tab;
    m.errorsScrollOffset = c.start;
    const Model::Cmd cmd = m.update(term::MouseMsg{10, 10, c.button, c.action});
    EXPECT_EQ(m.errorsScrollOffset, c.want);
    EXPECT_TRUE(cmd.empty());
  }
}

TEST(UpdateSize, WindowSizeReplacesWidthAndHeight) {
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{80, 24}, Case{200, 60}, Case{0, 0}, Case{120, 40}}) {
    Model m = testModel();
    const Model::Cmd cmd = m.update(term::WindowSizeMsg{c.w, c.h});
    EXPECT_EQ(m.width, c.w);
    EXPECT_EQ(m.height, c.h);
    EXPECT_TRUE(cmd.empty());
  }
}

TEST(UpdateTick, ProbesOnEveryFifthTick) {
  Model m = testModel();
  const CommandKinds k;
  for (int i = 1; i <= 15; ++i) {
    SCOPED_TRACE(i);
    const Model::Cmd cmd = m.update(TickMsg{m.now()});
    EXPECT_EQ(m.ticks, i);
    EXPECT_FALSE(cmd.quits());
    if (i % 5 == 0) {
      EXPECT_EQ(k.names(cmd), (Names{"tick", "drain", "probe"}));
    } else {
      EXPECT_EQ(k.names(cmd), (Names{"tick", "drain"}));
    }
  }
}

TEST(UpdateTick, GoesOnOnTheErrorScreen) {
  Model m = testModel();
  m.update(ErrorMsg{Error("stream failed")});
  m.ticks = 4;
  EXPECT_EQ(CommandKinds().names(m.update(TickMsg{m.now()})), (Names{"tick", "drain", "probe"}));
}

TEST(UpdateMessages, ErrMsgStaysAndSysStatsTakeZerosToo) {
  Model m = testModel();
  m.update(SysStatsMsg{42.5, 700, 2000});
  EXPECT_DOUBLE_EQ(m.cpu, 42.5);
  EXPECT_EQ(m.memUsed, 700);
  EXPECT_EQ(m.memTotal, 2000);
  m.update(SysStatsMsg{});  // a failed probe
  EXPECT_EQ(m.cpu, 0);
  EXPECT_EQ(m.memUsed, 0);
  EXPECT_EQ(m.memTotal, 0);

  EXPECT_TRUE(m.update(ErrorMsg{Error("tail refused")}).empty());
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
  Model m = testModel();
  const CommandKinds k;
  const Model::Cmd cmd = m.update(NewLinesMsg{{kLine200, "not json", kLine404, "", kLine200}});
  EXPECT_EQ(k.names(cmd), (Names{"drain"}));
  EXPECT_EQ(m.liveStats.totalRequests, 3);
  EXPECT_EQ(m.liveStats.totalBytes, 114);
  EXPECT_EQ(m.liveStats.topHosts["a.test"], 2);
  EXPECT_EQ(m.liveStats.statusCodes[404], 1);

  const Model::Cmd bad = m.update(NewLinesMsg{{"{}", "garbage"}});
  EXPECT_EQ(k.names(bad), (Names{"drain"}));
  EXPECT_EQ(m.liveStats.totalRequests, 3);

  // A batch of the waiting drain counts the same and re-arms that drain.
  const Model::Cmd watched = m.update(NewLinesMsg{{kLine404}, true});
  EXPECT_EQ(k.names(watched), (Names{"watch"}));
  EXPECT_EQ(m.liveStats.statusCodes[404], 2);
}

// The waiting drain takes lines as soon as they are queued, and gives up
// without a message when the dashboard quits.
TEST(WatchLines, WaitsForLinesAndEndsOnDone) {
  auto queue = std::make_shared<LineQueue>(kLineQueueCapacity);
  auto done = std::make_shared<DoneSignal>();
  std::optional<Model::Msg> got;
  std::thread waiter([&] { got = watchLines(queue, done).tasks().at(0)(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::string> a = {"a"};
  ASSERT_EQ(queue->tryPushSome(a, 0), 1u);
  waiter.join();
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::get<NewLinesMsg>(*got).watched);
  EXPECT_EQ(std::get<NewLinesMsg>(*got).lines, (std::vector<std::string>{"a"}));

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
  const auto& lines = std::get<NewLinesMsg>(*first).lines;
  ASSERT_EQ(lines.size(), kDrainBatch);
  EXPECT_EQ(lines.front(), "0");
  EXPECT_EQ(lines.back(), std::to_string(kDrainBatch - 1));

  auto rest = drainLines(queue).tasks().at(0)();
  ASSERT_TRUE(rest);
  EXPECT_EQ(std::get<NewLinesMsg>(*rest).lines,
            (std::vector<std::string>{"10000", "10001", "10002", "10003", "10004"}));
  EXPECT_FALSE(drainLines(queue).tasks().at(0)());
}

TEST(DrainLines, AFullDashboardQueueGoesInOneBatch) {
  Model m = testModel();
  std::vector<std::string> queued(kLineQueueCapacity + 1, "l");
  ASSERT_EQ(m.lines->tryPushSome(queued, 0), kLineQueueCapacity);  // the queue is full
  auto msg = drainLines(m.lines).tasks().at(0)();
  ASSERT_TRUE(msg);
  EXPECT_EQ(std::get<NewLinesMsg>(*msg).lines.size(), kLineQueueCapacity);
  EXPECT_EQ(m.lines->size(), 0u);
}

}  // namespace
}  // namespace brenvik::tui
