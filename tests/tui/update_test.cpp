// update rules of the dashboard: what each message changes and exactly what
// it asks for (Model::step), and how requests become commands (commandsFor).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "block_lines.h"
#include "request_printer.h"
#include "style/color.h"
#include "style/width.h"
#include "tui/commands.h"
#include "tui/model.h"

namespace brenvik::tui {
namespace {

using namespace std::chrono_literals;

const Clock::time_point kNow = Clock::time_point(1'800'000'000s);
// What a load asks for at kNow: the window back from now, and its days.
const LoadHistory kDayLoad{Tab::kDay, 1'800'000'000 - 86'400, 2};
const LoadHistory kWeekLoad{Tab::kWeek, 1'800'000'000 - 604'800, 8};

Model testModel() {
  Model m = initialModel(nullptr, "/var/log/caddy/access.log");
  m.now = [] { return kNow; };
  m.probing = false;  // the first probe has answered
  m.jitterState = 7;
  return m;
}

NewLinesMsg linesMsg(std::vector<std::string> lines, bool watched = false) {
  NewLinesMsg msg;
  msg.lines.emplace_back(lines);
  msg.watched = watched;
  return msg;
}

SysStatsMsg sampleMsg(double cpu, std::int64_t used, std::int64_t total) {
  SysStatsMsg msg;
  msg.cpu = cpu;
  msg.memUsed = used;
  msg.memTotal = total;
  return msg;
}

// A slot loaded `age` ago, stale from 300 s on.
HistoryState loadedSlot(std::chrono::seconds age) {
  HistoryState slot;
  slot.loaded = true;
  slot.loadedAt = kNow - age;
  slot.stats = parser::Stats{};
  return slot;
}

// Entries that tell apart by their URI, "/e0" the newest.
std::vector<parser::ErrorEntry> errorEntries(int n, int first = 0) {
  std::vector<parser::ErrorEntry> out;
  for (int i = first; i < first + n; ++i) {
    out.push_back({parser::Instant(1'799'990'000s - std::chrono::seconds(i)), 404, "GET",
                   "/e" + std::to_string(i), "a.test", "10.0.0.1"});
  }
  return out;
}

TEST(Step, FirstRequestsStartTheFeedTheTimerAndAProbe) {
  const Model m = testModel();
  EXPECT_EQ(m.firstRequests(), (Requests{StartStream{}, Tick{}, ProbeHost{}, WatchLines{}}));
  const Model::Cmd cmd = testModel().init();
  EXPECT_EQ(cmd.tasks().size(), 3u);
  EXPECT_EQ(cmd.timers().size(), 1u);
  EXPECT_FALSE(cmd.quits());
}

TEST(StepKeys, OnlyExactTextsAct) {
  struct Case {
    std::string key;
    Tab wantTab;
    std::int64_t wantOffset;
    Requests want;
  };
  // Every case starts on ERRORS scrolled to row 7 of 100 entries, nothing
  // else loaded yet.
  const Case cases[] = {
      {"1", Tab::kLive, 0, {}},          {"2", Tab::kDay, 0, {kDayLoad}},
      {"3", Tab::kWeek, 0, {kWeekLoad}}, {"4", Tab::kErrors, 0, {kDayLoad}},  // ERRORS shows the day slot
      {"q", Tab::kErrors, 7, {Quit{}}},  {"ctrl+c", Tab::kErrors, 7, {Quit{}}},
      {"tab", Tab::kLive, 0, {}},        {"shift+tab", Tab::kWeek, 0, {kWeekLoad}},
      {"Q", Tab::kErrors, 7, {Quit{}}},  {"alt+1", Tab::kErrors, 7, {}},
      {"alt+q", Tab::kErrors, 7, {}},    {"left", Tab::kErrors, 7, {}},
      {"5", Tab::kErrors, 7, {}},        {"", Tab::kErrors, 7, {}},
      {"ctrl+d", Tab::kErrors, 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key \"" + c.key + "\"");
    Model m = testModel();
    m.activeTab = Tab::kErrors;
    m.history[0].errors = errorEntries(100);
    m.errorsScrollOffset = 7;
    EXPECT_EQ(m.step(term::KeyMsg{c.key}), c.want);
    EXPECT_EQ(m.activeTab, c.wantTab);
    EXPECT_EQ(m.errorsScrollOffset, c.wantOffset);
    EXPECT_FALSE(m.quit->raised());  // step only asks
  }
}

TEST(StepKeys, HistoryKeysAskOnlyForAMissingOrStaleSlot) {
  struct Case {
    std::string name;
    std::string key;
    HistoryState day, week;
    Requests want;
  };
  HistoryState firstLoad;
  firstLoad.loading = true;
  HistoryState refresh = loadedSlot(400s);
  refresh.refreshing = true;
  const Case cases[] = {
      {"stale day slot", "2", loadedSlot(301s), {}, {kDayLoad}},
      {"day slot at 300 s", "2", loadedSlot(300s), {}, {}},
      {"stale day slot from ERRORS", "4", loadedSlot(301s), {}, {kDayLoad}},
      {"fresh day slot, stale week slot", "2", loadedSlot(10s), loadedSlot(1000s), {}},
      {"stale week slot", "3", loadedSlot(10s), loadedSlot(301s), {kWeekLoad}},
      {"first load in flight", "2", firstLoad, {}, {}},
      {"refresh in flight", "4", refresh, {}, {}},
      {"the week loads beside a day load", "3", firstLoad, {}, {kWeekLoad}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = testModel();
    m.history = {c.day, c.week};
    EXPECT_EQ(m.step(term::KeyMsg{c.key}), c.want);
  }
}

TEST(StepKeys, QuitAsksAndTheCommandRaisesTheDoneSignalOnce) {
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

TEST(StepMouse, WheelScrollsOnlyTheErrorsTab) {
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
      {Tab::kErrors, 69, B::kWheelDown, A::kPress, 70},
      {Tab::kErrors, 70, B::kWheelDown, A::kPress, 70},  // the last page stays
      {Tab::kErrors, 1000, B::kWheelUp, A::kPress, 70},  // an offset from elsewhere is brought back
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
    m.history[0].errors = errorEntries(100);  // 30 rows a page at 40 lines: 70 is the last offset
    m.errorsScrollOffset = c.start;
    EXPECT_EQ(m.step(term::MouseMsg{10, 10, c.button, c.action}), Requests{});
    EXPECT_EQ(m.errorsScrollOffset, c.want);
  }
}

TEST(StepKeys, ScrollKeysMoveTheErrorsTableWithinTheList) {
  struct Case {
    std::string key;
    std::int64_t start, want;
  };
  // 100 entries, 30 rows a page at 40 lines: offsets 0 to 70.
  const Case cases[] = {
      {"down", 5, 6},   {"j", 5, 6},       {"up", 5, 4},    {"k", 5, 4},      {"up", 0, 0},
      {"down", 70, 70}, {"pgdown", 5, 35}, {" ", 5, 35},    {"space", 5, 35}, {"pgdown", 60, 70},
      {"pgup", 35, 5},  {"pgup", 5, 0},    {"home", 50, 0}, {"g", 50, 0},     {"end", 0, 70},
      {"G", 3, 70},     {"x", 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key \"" + c.key + "\" from " + std::to_string(c.start));
    Model m = testModel();
    m.activeTab = Tab::kErrors;
    m.history[0].errors = errorEntries(100);
    m.errorsScrollOffset = c.start;
    EXPECT_EQ(m.step(term::KeyMsg{c.key}), Requests{});
    EXPECT_EQ(m.activeTab, Tab::kErrors);
    EXPECT_EQ(m.errorsScrollOffset, c.want);
  }
  // Elsewhere the same keys leave the offset alone.
  Model m = testModel();
  m.history[0].errors = errorEntries(100);
  for (const std::string key : {"j", "down", "G", "end", " "}) {
    EXPECT_EQ(m.step(term::KeyMsg{key}), Requests{}) << key;
    EXPECT_EQ(m.errorsScrollOffset, 0) << key;
  }
  // A smaller terminal has a smaller page and a later last offset.
  m.activeTab = Tab::kErrors;
  m.step(term::WindowSizeMsg{80, 24});
  m.step(term::KeyMsg{"pgdown"});
  EXPECT_EQ(m.errorsScrollOffset, 14);
  m.step(term::KeyMsg{"end"});
  EXPECT_EQ(m.errorsScrollOffset, 86);
  // Growing the terminal brings the offset back to the last full page.
  m.step(term::WindowSizeMsg{120, 40});
  EXPECT_EQ(m.errorsScrollOffset, 70);
}

TEST(StepKeys, HelpOverlayTakesTheNextKey) {
  Model m = testModel();
  EXPECT_EQ(m.step(term::KeyMsg{"?"}), Requests{});
  EXPECT_TRUE(m.helpOpen);
  // Any key closes it and does nothing else: no tab change, no quit.
  for (const std::string key : {"2", "q", "Q", "?", "down"}) {
    SCOPED_TRACE(key);
    m.helpOpen = true;
    EXPECT_EQ(m.step(term::KeyMsg{key}), Requests{});
    EXPECT_FALSE(m.helpOpen);
    EXPECT_EQ(m.activeTab, Tab::kLive);
  }
  // Ctrl+C quits from the overlay too.
  m.helpOpen = true;
  EXPECT_EQ(m.step(term::KeyMsg{"ctrl+c"}), Requests{Quit{}});
  // The wheel does not scroll under the overlay.
  m.activeTab = Tab::kErrors;
  m.history[0].errors = errorEntries(100);
  m.helpOpen = true;
  m.step(term::MouseMsg{10, 10, term::MouseButton::kWheelDown, term::MouseAction::kPress});
  EXPECT_EQ(m.errorsScrollOffset, 0);
}

TEST(StepHistory, AReloadKeepsTheSameEntryOnTop) {
  struct Case {
    std::string name;
    std::int64_t start;
    std::vector<parser::ErrorEntry> after;
    std::int64_t want;
  };
  const Case cases[] = {
      {"three newer entries arrived", 10, errorEntries(103, -3), 13},
      {"the entry is gone: the row number stays", 10, errorEntries(100, 50), 10},
      {"the list got shorter than the row number", 60, errorEntries(40, 100), 10},
      {"at the top the newest stay on top", 0, errorEntries(103, -3), 0},
      {"the entry moved onto the last page: the last full page", 10, errorEntries(100, -65), 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = testModel();
    m.activeTab = Tab::kErrors;
    m.history[0].errors = errorEntries(100);
    m.errorsScrollOffset = c.start;
    m.keepErrorsPosition([&] {
      m.history[0].errors = c.after;
      m.errorsScrollOffset = 0;  // as a load leaves it
    });
    EXPECT_EQ(m.errorsScrollOffset, c.want);
  }
}

// The size of a window-size event is the size of the frames drawn after
// it: every line as wide as the terminal, and the ERRORS page as tall.
TEST(StepSize, FramesFollowTheWindowSize) {
  style::setColorProfile(style::ColorProfile::kNone);
  Model m = testModel();
  m.activeTab = Tab::kErrors;
  m.history[0] = loadedSlot(0s);
  for (int i = 0; i < 100; ++i) {
    m.history[0].errors.push_back({parser::Instant(1'799'990'000s), 404, "GET", "/e", "a.test", "10.0.0.1"});
  }
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{100, 24}, Case{130, 50}, Case{120, 40}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(m.step(term::WindowSizeMsg{c.width, c.height}), Requests{});
    const std::vector<std::string> lines = testing::linesOf(m.view());
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(c.height));
    for (const std::string& line : lines) EXPECT_EQ(style::displayWidth(line), c.width) << line;
  }
}

TEST(StepTick, AsksForTheTimerTheDrainAProbeAndStaleHistory) {
  struct Case {
    std::string name;
    Tab tab;
    std::int64_t tick;                     // the number of this tick
    std::chrono::seconds dayAge, weekAge;  // 0: not loaded
    Requests want;
  };
  const Case cases[] = {
      {"LIVE, 1st tick", Tab::kLive, 1, 0s, 0s, {Tick{}, DrainLines{}}},
      {"LIVE, 4th tick", Tab::kLive, 4, 0s, 0s, {Tick{}, DrainLines{}}},
      {"LIVE, 5th tick", Tab::kLive, 5, 0s, 0s, {Tick{}, DrainLines{}, ProbeHost{}}},
      {"LIVE, 6th tick", Tab::kLive, 6, 0s, 0s, {Tick{}, DrainLines{}}},
      {"LIVE, 10th tick", Tab::kLive, 10, 0s, 0s, {Tick{}, DrainLines{}, ProbeHost{}}},
      {"LIVE never reloads", Tab::kLive, 5, 900s, 900s, {Tick{}, DrainLines{}, ProbeHost{}}},
      {"1 DAY, stale", Tab::kDay, 3, 300s, 0s, {Tick{}, DrainLines{}, kDayLoad}},
      {"1 DAY, fresh", Tab::kDay, 3, 299s, 900s, {Tick{}, DrainLines{}}},
      {"1 DAY, never loaded", Tab::kDay, 3, 0s, 900s, {Tick{}, DrainLines{}}},
      {"1 WEEK, stale, 5th tick", Tab::kWeek, 5, 900s, 300s, {Tick{}, DrainLines{}, ProbeHost{}, kWeekLoad}},
      {"1 WEEK, only the day stale", Tab::kWeek, 2, 900s, 10s, {Tick{}, DrainLines{}}},
      {"ERRORS reloads the day slot",
       Tab::kErrors,
       15,
       300s,
       900s,
       {Tick{}, DrainLines{}, ProbeHost{}, kDayLoad}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = testModel();
    m.activeTab = c.tab;
    m.ticks = c.tick - 1;
    if (c.dayAge > 0s) m.history[0] = loadedSlot(c.dayAge);
    if (c.weekAge > 0s) m.history[1] = loadedSlot(c.weekAge);
    EXPECT_EQ(m.step(TickMsg{kNow}), c.want);
    EXPECT_EQ(m.ticks, c.tick);
  }
}

TEST(StepTick, GoesOnOnTheErrorScreen) {
  Model m = testModel();
  EXPECT_EQ(m.step(ErrorMsg{Error("stream failed")}), Requests{});
  m.ticks = 4;
  EXPECT_EQ(m.step(TickMsg{kNow}), (Requests{Tick{}, DrainLines{}, ProbeHost{}}));
}

TEST(StepMessages, ErrMsgStaysAndAFailedProbeLeavesTheLoadUnknown) {
  Model m = testModel();
  EXPECT_FALSE(m.sampleKnown);  // before the first sample
  EXPECT_EQ(m.step(sampleMsg(42.5, 700, 2000)), Requests{});
  EXPECT_TRUE(m.sampleKnown);
  EXPECT_DOUBLE_EQ(m.cpu, 42.5);
  EXPECT_EQ(m.memUsed, 700);
  EXPECT_EQ(m.memTotal, 2000);
  SysStatsMsg failed;
  failed.err = Error("exit status 1");
  EXPECT_EQ(m.step(failed), Requests{});  // the link is still up: nothing more to do
  EXPECT_FALSE(m.sampleKnown);

  EXPECT_EQ(m.step(ErrorMsg{Error("tail refused")}), Requests{});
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

// A tick's drain takes what is queued once and asks for nothing more: were
// it to chain, every tick of a dashboard slower than its stream would start
// one more chain for good, each holding a batch of lines in flight.
TEST(StepLines, DecodedLinesCountAndOnlyTheWaitingDrainIsRearmed) {
  Model m = testModel();
  EXPECT_EQ(m.step(linesMsg({kLine200, "not json", kLine404, "", kLine200})), Requests{});
  EXPECT_EQ(m.liveStats.totalRequests, 3);
  EXPECT_EQ(m.liveStats.totalBytes, 114);
  EXPECT_EQ(m.liveStats.topHosts["a.test"], 2);
  EXPECT_EQ(m.liveStats.statusCodes[404], 1);

  EXPECT_EQ(m.step(linesMsg({"{}", "garbage"})), Requests{});
  EXPECT_EQ(m.liveStats.totalRequests, 3);

  // A batch of the waiting drain counts the same and re-arms that drain.
  EXPECT_EQ(m.step(linesMsg({kLine404}, true)), Requests{WatchLines{}});
  EXPECT_EQ(m.liveStats.statusCodes[404], 2);
}

// The one task of a single request's command.
Model::Cmd::Task taskFor(const Request& request, const Model& m) {
  Model::Cmd cmd = commandsFor({request}, m);
  EXPECT_FALSE(cmd.quits());
  EXPECT_EQ(cmd.tasks().size(), 1u);
  return cmd.tasks().empty() ? Model::Cmd::Task{} : cmd.tasks()[0];
}

// Without a connection each command still answers as its request says.
TEST(CommandsFor, EachRequestBecomesItsOwnCommand) {
  const Model m = testModel();
  auto stream = taskFor(StartStream{}, m)();
  ASSERT_TRUE(stream && std::holds_alternative<ErrorMsg>(*stream));
  EXPECT_EQ(std::get<ErrorMsg>(*stream).err.what(), "no connection to stream from");

  auto probe = taskFor(ProbeHost{}, m)();
  ASSERT_TRUE(probe && std::holds_alternative<SysStatsMsg>(*probe));
  EXPECT_EQ(std::get<SysStatsMsg>(*probe).memTotal, 0);

  for (const LoadHistory& load : {kDayLoad, kWeekLoad}) {
    auto loaded = taskFor(load, m)();
    ASSERT_TRUE(loaded && std::holds_alternative<HistoryLoadedMsg>(*loaded));
    const auto& msg = std::get<HistoryLoadedMsg>(*loaded);
    EXPECT_EQ(msg.tab, load.tab);
    EXPECT_FALSE(msg.agg);
    ASSERT_TRUE(msg.err);
    EXPECT_EQ(msg.err->what(), "no connection to load history from");
  }

  EXPECT_FALSE(taskFor(DrainLines{}, m)());  // an empty queue: no message
  EXPECT_TRUE(taskFor(WatchLines{}, m));     // run below

  // The tick is a timer of the loop, one second from now, with no task.
  const auto before = Model::Cmd::TimerClock::now();
  const Model::Cmd tick = commandsFor({Tick{}}, m);
  EXPECT_TRUE(tick.tasks().empty());
  ASSERT_EQ(tick.timers().size(), 1u);
  EXPECT_GE(tick.timers()[0].deadline, before + std::chrono::seconds(1));
  EXPECT_LE(tick.timers()[0].deadline, Model::Cmd::TimerClock::now() + std::chrono::seconds(1));
  const Model::Msg fired = tick.timers()[0].make(kNow);
  ASSERT_TRUE(std::holds_alternative<TickMsg>(fired));
  EXPECT_EQ(std::get<TickMsg>(fired).at, kNow);

  const Model::Cmd quit = commandsFor({Tick{}, Quit{}, DrainLines{}}, m);
  EXPECT_TRUE(quit.quits());
  EXPECT_EQ(quit.tasks().size(), 1u);
  EXPECT_EQ(quit.timers().size(), 1u);
  EXPECT_TRUE(m.quit->raised());
  EXPECT_TRUE(commandsFor({}, m).empty());
}

// The waiting drain takes lines as soon as they are queued, and gives up
// without a message when the dashboard quits.
TEST(CommandsFor, WatchLinesWaitsForLinesAndEndsOnQuit) {
  const Model m = testModel();
  std::optional<Model::Msg> got;
  std::thread waiter([&, task = taskFor(WatchLines{}, m)] { got = task(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most likely waiting by now
  LineBatch a = {"a"};
  ASSERT_TRUE(m.lines->tryPush(a));
  waiter.join();
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::get<NewLinesMsg>(*got).watched);
  EXPECT_EQ(lineTexts(std::get<NewLinesMsg>(*got).lines), (std::vector<std::string>{"a"}));

  std::thread quitter([&, task = taskFor(WatchLines{}, m)] { got = task(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  commandsFor({Quit{}}, m);
  const bool raisedByQuit = m.quit->raised();
  m.quit->raise();  // ends the waiter however the quit went
  quitter.join();
  EXPECT_TRUE(raisedByQuit);
  EXPECT_FALSE(got);
}

TEST(CommandsFor, DrainLinesTakesWhatIsQueuedInOrderUpToTheBatchSize) {
  Model m = testModel();
  m.lines = std::make_shared<LineQueue>(kDrainBatch + 5);
  // Whole batches of 500 lines as the stream cuts them, then one of 5.
  for (std::size_t i = 0; i < kDrainBatch + 5;) {
    LineBatch batch = m.lines->spareBatch().value();
    for (const std::size_t end = std::min(i + 500, kDrainBatch + 5); i < end; ++i)
      batch.append(std::to_string(i));
    ASSERT_TRUE(m.lines->tryPush(batch));
  }
  auto first = taskFor(DrainLines{}, m)();
  ASSERT_TRUE(first);
  const std::vector<std::string> lines = lineTexts(std::get<NewLinesMsg>(*first).lines);
  EXPECT_FALSE(std::get<NewLinesMsg>(*first).watched);
  ASSERT_EQ(lines.size(), kDrainBatch);
  EXPECT_EQ(lines.front(), "0");
  EXPECT_EQ(lines.back(), std::to_string(kDrainBatch - 1));

  auto rest = taskFor(DrainLines{}, m)();
  ASSERT_TRUE(rest);
  EXPECT_EQ(lineTexts(std::get<NewLinesMsg>(*rest).lines),
            (std::vector<std::string>{"10000", "10001", "10002", "10003", "10004"}));
  EXPECT_FALSE(taskFor(DrainLines{}, m)());
}

TEST(CommandsFor, AFullDashboardQueueGoesInOneBatch) {
  const Model m = testModel();
  // Batches of 512 lines until the queue is full and refuses the next.
  std::size_t queued = 0;
  for (;;) {
    LineBatch batch = m.lines->spareBatch().value();
    for (int i = 0; i < 512; ++i) batch.append("l");
    if (!m.lines->tryPush(batch)) break;
    queued += 512;
  }
  ASSERT_GE(queued, kLineQueueCapacity);
  auto msg = taskFor(DrainLines{}, m)();
  ASSERT_TRUE(msg);
  EXPECT_EQ(lineTexts(std::get<NewLinesMsg>(*msg).lines).size(), queued);
  EXPECT_EQ(m.lines->size(), 0u);
}

}  // namespace
}  // namespace brenvik::tui
