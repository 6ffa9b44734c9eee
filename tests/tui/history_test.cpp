// History slots: when loads start, what a finished load stores, and what
// the history command asks the host for.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <typeindex>
#include <vector>

#include "tui/commands.h"
#include "tui/model.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

using namespace std::chrono_literals;

const Clock::time_point kStart = Clock::time_point(std::chrono::seconds(1'800'000'000));

int historyLoads(const Model::Cmd& c) {
  static const std::type_index history(
      loadHistory(nullptr, "", Tab::kDay, kStart).tasks().at(0).target_type());
  int n = 0;
  for (const auto& t : c.tasks()) n += std::type_index(t.target_type()) == history ? 1 : 0;
  return n;
}

std::shared_ptr<parser::AggregatedHistory> sampleAggregate(std::int64_t requests) {
  auto agg = std::make_shared<parser::AggregatedHistory>();
  const parser::Instant hour{std::chrono::seconds(1'799'996'400)};
  agg->buckets = {{hour, requests, requests * 100, requests, 0, 0, 0}};
  agg->topHosts = {{"a.test", requests}};
  agg->topIPs = {{"127.0.0.1", requests}};
  agg->totalRequests = requests;
  agg->totalBytes = requests * 100;
  agg->durationSumSecs = 0.5;
  agg->errors = {{hour + 10s, 404, "GET", "/old", "a.test", "127.0.0.1"},
                 {hour + 20s, 500, "GET", "/new", "a.test", "127.0.0.1"}};
  return agg;
}

// A scenario is a list of steps, each with the number of history loads
// the step must start:
//   "key K"            press key K
//   "tick"             one tick
//   "wait N"           move the clock N seconds on
//   "ok day|week"      the slot's load finishes with data
//   "fail day|week"    the slot's load finishes with an error
struct Step {
  std::string action;
  int wantLoads = 0;
};
struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

class SlotRules : public ::testing::Test {
 protected:
  SlotRules() : m(initialModel(nullptr, "/var/log/caddy/access.log")) {
    m.now = [this] { return clock; };
  }

  int run(const std::string& action) {
    std::istringstream in(action);
    std::string verb, arg;
    in >> verb >> arg;
    const Tab tab = arg == "week" ? Tab::kWeek : Tab::kDay;
    if (verb == "key") return historyLoads(m.update(term::KeyMsg{arg}));
    if (verb == "tick") return historyLoads(m.update(TickMsg{clock}));
    if (verb == "wait") {
      clock += std::chrono::seconds(std::stoi(arg));
      return 0;
    }
    if (verb == "ok") return historyLoads(m.update(HistoryLoadedMsg{tab, sampleAggregate(7), std::nullopt}));
    if (verb == "fail") return historyLoads(m.update(HistoryLoadedMsg{tab, nullptr, Error("job failed")}));
    ADD_FAILURE() << "unknown step " << action;
    return -1;
  }

  Clock::time_point clock = kStart;
  Model m;
};

TEST_F(SlotRules, LoadsStartOnlyWhenNeededAndOneAtATime) {
  const Scenario scenarios[] = {
      {"first load from the 1 DAY key", {{"key 2", 1}, {"ok day", 0}}},
      {"key again while the first load runs",
       {{"key 2", 1}, {"key 2", 0}, {"key 4", 0}, {"tick", 0}, {"wait 400", 0}, {"tick", 0}, {"key 2", 0}}},
      {"ERRORS first, then 1 DAY within 300 s shares the slot",
       {{"key 4", 1},
        {"ok day", 0},
        {"wait 299", 0},
        {"key 2", 0},
        {"wait 1", 0},
        {"key 2", 0},
        {"wait 1", 0},
        {"key 2", 1}}},
      {"the week has its own slot", {{"key 2", 1}, {"key 3", 1}, {"key 3", 0}, {"ok week", 0}, {"key 3", 0}}},
      {"tick refreshes after 300 s, once",
       {{"key 2", 1},
        {"ok day", 0},
        {"wait 299", 0},
        {"tick", 0},
        {"wait 1", 0},
        {"tick", 1},
        {"tick", 0},
        {"key 2", 0},
        {"wait 600", 0},
        {"tick", 0},
        {"ok day", 0},
        {"tick", 0},
        {"wait 300", 0},
        {"tick", 1}}},
      {"key refresh in flight blocks further ones",
       {{"key 3", 1}, {"ok week", 0}, {"wait 301", 0}, {"key 3", 1}, {"key 3", 0}, {"tick", 0}}},
      {"ERRORS tick refreshes the day slot",
       {{"key 4", 1}, {"ok day", 0}, {"wait 300", 0}, {"tick", 1}, {"ok day", 0}, {"tick", 0}}},
      {"no load from the LIVE tab",
       {{"key 2", 1},
        {"ok day", 0},
        {"key 3", 1},
        {"ok week", 0},
        {"key 1", 0},
        {"wait 5000", 0},
        {"tick", 0},
        {"tick", 0},
        {"tick", 0},
        {"tick", 0},
        {"tick", 0}}},
      {"a failed load is retried only after 300 s",
       {{"key 2", 1},
        {"fail day", 0},
        {"key 2", 0},
        {"tick", 0},
        {"wait 300", 0},
        {"tick", 1},
        {"fail day", 0},
        {"wait 301", 0},
        {"key 4", 1}}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    clock = kStart;
    m = initialModel(nullptr, "/var/log/caddy/access.log");
    m.now = [this] { return clock; };
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + s.steps[i].action);
      EXPECT_EQ(run(s.steps[i].action), s.steps[i].wantLoads);
    }
  }
}

TEST_F(SlotRules, OnlyTheFirstLoadShowsAsLoading) {
  EXPECT_TRUE(m.maybeRefreshHistory(Tab::kDay).empty());  // a refresh never makes the first load
  EXPECT_FALSE(m.history[0].loading || m.history[0].refreshing);
  run("key 2");
  EXPECT_TRUE(m.history[0].loading);
  EXPECT_FALSE(m.history[1].loading || m.history[1].refreshing);
  run("ok day");
  EXPECT_FALSE(m.history[0].loading);
  EXPECT_TRUE(m.history[0].loaded);
  run("wait 301");
  run("key 2");
  EXPECT_FALSE(m.history[0].loading);
  EXPECT_TRUE(m.history[0].refreshing);
  // The old period stays on screen with its growing age.
  const std::string body = renderHistory(m, Tab::kDay, "LAST 24 HOURS");
  EXPECT_EQ(body.find("LOADING"), std::string::npos);
  EXPECT_NE(body.find("updated 5m1s ago"), std::string::npos);
  run("ok day");
  EXPECT_FALSE(m.history[0].refreshing);
}

TEST_F(SlotRules, ALoadStoresThePeriodAndResetsTheScroll) {
  for (const Tab tab : {Tab::kDay, Tab::kWeek}) {
    SCOPED_TRACE(static_cast<int>(tab));
    m = initialModel(nullptr, "");
    m.now = [this] { return clock; };
    m.errorsScrollOffset = 9;
    m.update(HistoryLoadedMsg{tab, sampleAggregate(7), std::nullopt});
    const HistoryState& h = m.history[historySlot(tab)];
    EXPECT_TRUE(h.loaded);
    EXPECT_EQ(h.loadedAt, clock);
    EXPECT_FALSE(h.err);
    ASSERT_TRUE(h.stats);
    EXPECT_EQ(h.stats->totalRequests, 7);
    ASSERT_EQ(h.buckets.size(), 1u);
    EXPECT_EQ(h.buckets[0].requests, 7);
    // 1-hour bars keep the hour; 6-hour bars start at a multiple of 6 h.
    EXPECT_EQ(h.buckets[0].time.time_since_epoch().count() % (tab == Tab::kWeek ? 21600 : 3600), 0);
    ASSERT_EQ(h.errors.size(), 2u);
    EXPECT_EQ(h.errors[0].uri, "/new");  // newest first
    EXPECT_EQ(m.errorsScrollOffset, 0);
    EXPECT_FALSE(m.history[1 - historySlot(tab)].loaded);  // the other slot is untouched
  }
}

TEST_F(SlotRules, AFailedLoadKeepsTheOldDataAndTheScroll) {
  run("key 4");
  run("ok day");
  m.errorsScrollOffset = 4;
  run("wait 400");
  run("tick");
  ASSERT_TRUE(m.history[0].refreshing);
  run("fail day");
  const HistoryState& h = m.history[0];
  EXPECT_TRUE(h.loaded);
  EXPECT_FALSE(h.loading || h.refreshing);
  ASSERT_TRUE(h.err);
  EXPECT_EQ(h.err->what(), "job failed");
  EXPECT_EQ(h.loadedAt, clock);
  ASSERT_TRUE(h.stats);
  EXPECT_EQ(h.stats->totalRequests, 7);
  EXPECT_EQ(h.buckets.size(), 1u);
  EXPECT_EQ(h.errors.size(), 2u);
  EXPECT_EQ(m.errorsScrollOffset, 4);

  // The next good load clears the error.
  run("wait 301");
  EXPECT_EQ(run("tick"), 1);
  run("ok day");
  EXPECT_FALSE(m.history[0].err);
}

TEST(HistoryCommand, AsksForThePeriodOfTheTab) {
  struct Case {
    Tab tab;
    std::int64_t windowSecs;
    int days;
    std::int64_t bucketSecs;
  };
  const Clock::time_point now = kStart + 700ms;  // the fraction is dropped
  for (const Case c : {Case{Tab::kDay, 86400, 2, 3600}, Case{Tab::kWeek, 604800, 8, 21600},
                       Case{Tab::kErrors, 86400, 2, 3600}}) {
    SCOPED_TRACE(static_cast<int>(c.tab));
    EXPECT_EQ(std::chrono::seconds(tabWindow(c.tab)).count(), c.windowSecs);
    EXPECT_EQ(std::chrono::seconds(tabBucketSize(c.tab)).count(), c.bucketSecs);
    const HistoryRequest r = historyRequestFor(c.tab, now);
    EXPECT_EQ(r.days, c.days);
    EXPECT_EQ(r.cutoff, 1'800'000'000 - c.windowSecs);
  }
}

TEST(HistoryCommand, WithoutAConnectionAnswersWithAnError) {
  auto msg = loadHistory(nullptr, "/var/log/caddy/access.log", Tab::kWeek, kStart).tasks().at(0)();
  ASSERT_TRUE(msg);
  const auto& loaded = std::get<HistoryLoadedMsg>(*msg);
  EXPECT_EQ(loaded.tab, Tab::kWeek);
  EXPECT_FALSE(loaded.agg);
  EXPECT_TRUE(loaded.err);
}

}  // namespace
}  // namespace brenvik::tui
