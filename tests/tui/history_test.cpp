// History slots: when loads start, what a finished load stores, and what
// the history command asks the host for.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "request_printer.h"
#include "tui/commands.h"
#include "tui/model.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

using namespace std::chrono_literals;

// A whole hour, since 1,800,000,000 is 500,000 * 3600, but not a multiple of six hours. The tests
// move on from here by hand, so no result depends on the real time.
const Clock::time_point kStart = Clock::time_point(std::chrono::seconds(1'800'000'000));

// The history loads among a step's requests.
Requests loadsIn(const Requests& requests) {
  // A step may ask for other things as well, and those are dropped here so that a scenario states
  // only its loads. Their order is kept, and two loads in one step would show up as two entries.
  Requests out;
  for (const Request& r : requests) {
    if (std::holds_alternative<LoadHistory>(r)) out.push_back(r);
  }
  return out;
}

std::shared_ptr<parser::AggregatedHistory> sampleAggregate(std::int64_t requests) {
  auto agg = std::make_shared<parser::AggregatedHistory>();
  const parser::Instant hour{std::chrono::seconds(1'799'996'400)};
  // One hour before kStart. It is a multiple of 3600 but lies one hour past a multiple of 21600,
  // so for the week the bucket has to move back to 1,799,992,800. A bucket passed on unchanged
  // would fail the modulo check in ALoadStoresThePeriodAndResetsTheScroll.
  agg->buckets = {{hour, requests, requests * 100, requests, 0, 0, 0}};
  agg->topHosts = {{"a.test", requests}};
  agg->topIPs = {{"127.0.0.1", requests}};
  agg->totalRequests = requests;
  agg->totalBytes = requests * 100;
  agg->durationSumSecs = 0.5;
  // Listed oldest first, the reverse of the order the slot must hold, so the test of a stored load
  // can tell whether they were turned round.
  agg->errors = {{hour + 10s, 404, "GET", "/old", "a.test", "127.0.0.1"},
                 {hour + 20s, 500, "GET", "/new", "a.test", "127.0.0.1"}};
  return agg;
}

// A scenario is a list of steps, each with the slot whose load the step
// must ask for (none if it must ask for no load):
//   "key K"            press key K
//   "tick"             one tick
//   "wait N"           move the clock N seconds on
//   "ok day|week"      the slot's load finishes with data
//   "fail day|week"    the slot's load finishes with an error
struct Step {
  std::string action;
  // Names the tab carried by the expected load, not the key pressed: key 4 opens ERRORS but asks
  // for kDay, because the two tabs share one slot.
  std::optional<Tab> wantLoad = std::nullopt;
};
struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

// Drives a Model with no client by short text actions and hands back just the loads each one asks
// for. Nothing is loaded for real; a test decides when a load ends, and how, by sending the
// message itself.
class SlotRules : public ::testing::Test {
 protected:
  SlotRules() : m(initialModel(nullptr, "/var/log/caddy/access.log")) {
    // Reads the member at each call, so a "wait" is seen by the next key or tick. Assigning a new
    // model to m discards this function, and the tests that do so must set it again.
    m.now = [this] { return clock; };
  }

  // The history loads the action asks for.
  Requests run(const std::string& action) {
    std::istringstream in(action);
    std::string verb, arg;
    in >> verb >> arg;
    // Any argument other than "week" counts as the day. Only "ok" and "fail" use the result.
    const Tab tab = arg == "week" ? Tab::kWeek : Tab::kDay;
    if (verb == "key") return loadsIn(m.step(term::KeyMsg{arg}));
    if (verb == "tick") return loadsIn(m.step(TickMsg{clock}));
    if (verb == "wait") {
      // Only the clock moves. The model isn't told, and notices the new time at its next key, tick
      // or finished load.
      clock += std::chrono::seconds(std::stoi(arg));
      return {};
    }
    if (verb == "ok") return loadsIn(m.step(HistoryLoadedMsg{tab, sampleAggregate(7), std::nullopt}));
    if (verb == "fail") return loadsIn(m.step(HistoryLoadedMsg{tab, nullptr, Error("job failed")}));
    ADD_FAILURE() << "unknown step " << action;
    // Quit matches neither an empty list nor a load, so a misspelt action also fails the
    // comparison in the caller.
    return {Quit{}};
  }
  // The load of a tab's slot asked for now.
  Requests loadOf(Tab tab) const { return {historyLoadFor(tab, clock)}; }

  Clock::time_point clock = kStart;
  Model m;
};

// Pins the two age limits for a good load. A tick refreshes once it is 300 s old, while a key
// needs more than 300 s: after waits of 299 and 1 the key still asks for nothing, and one second
// later it loads. While a load is running, neither a key nor a tick starts a second one for that
// slot, however long it takes.
TEST_F(SlotRules, LoadsStartOnlyWhenNeededAndOneAtATime) {
  // The wait after a failure depends on how many came in a row: 10, 20, 40, 80 and 160 s, then
  // 300, where doubling would give 320. A retry by key counts too: two week failures mean 20 s,
  // the key retries at 19, and a third failure makes the next tick wait 40. A good load sets the
  // count back, so the failure after it waits 10 s again.
  const Scenario scenarios[] = {
      {"first load from the 1 DAY key", {{"key 2", Tab::kDay}, {"ok day"}}},
      {"key again while the first load runs",
       {{"key 2", Tab::kDay}, {"key 2"}, {"key 4"}, {"tick"}, {"wait 400"}, {"tick"}, {"key 2"}}},
      {"ERRORS first, then 1 DAY within 300 s shares the slot",
       {{"key 4", Tab::kDay},
        {"ok day"},
        {"wait 299"},
        {"key 2"},
        {"wait 1"},
        {"key 2"},
        {"wait 1"},
        {"key 2", Tab::kDay}}},
      {"the week has its own slot",
       {{"key 2", Tab::kDay}, {"key 3", Tab::kWeek}, {"key 3"}, {"ok week"}, {"key 3"}}},
      {"tick refreshes after 300 s, once",
       {{"key 2", Tab::kDay},
        {"ok day"},
        {"wait 299"},
        {"tick"},
        {"wait 1"},
        {"tick", Tab::kDay},
        {"tick"},
        {"key 2"},
        {"wait 600"},
        {"tick"},
        {"ok day"},
        {"tick"},
        {"wait 300"},
        {"tick", Tab::kDay}}},
      {"key refresh in flight blocks further ones",
       {{"key 3", Tab::kWeek}, {"ok week"}, {"wait 301"}, {"key 3", Tab::kWeek}, {"key 3"}, {"tick"}}},
      {"ERRORS tick refreshes the day slot",
       {{"key 4", Tab::kDay}, {"ok day"}, {"wait 300"}, {"tick", Tab::kDay}, {"ok day"}, {"tick"}}},
      {"no load from the LIVE tab",
       {{"key 2", Tab::kDay},
        {"ok day"},
        {"key 3", Tab::kWeek},
        {"ok week"},
        {"key 1"},
        {"wait 5000"},
        {"tick"},
        {"tick"},
        {"tick"},
        {"tick"},
        {"tick"}}},
      {"a failed load is retried after 10 s, doubling up to 300 s",
       {{"key 2", Tab::kDay},
        {"fail day"},
        {"wait 9"},
        {"tick"},
        {"wait 1"},
        {"tick", Tab::kDay},
        {"fail day"},
        {"wait 19"},
        {"tick"},
        {"wait 1"},
        {"tick", Tab::kDay},
        {"fail day"},
        {"wait 40"},
        {"tick", Tab::kDay},
        {"fail day"},
        {"wait 80"},
        {"tick", Tab::kDay},
        {"fail day"},
        {"wait 160"},
        {"tick", Tab::kDay},
        {"fail day"},
        {"wait 299"},
        {"tick"},
        {"wait 1"},
        {"tick", Tab::kDay},
        {"fail day"},
        {"wait 300"},
        {"tick", Tab::kDay}}},
      {"the key retries a failed load at once, the tick waits anew",
       {{"key 3", Tab::kWeek},
        {"fail week"},
        {"key 3", Tab::kWeek},
        {"key 3"},
        {"fail week"},
        {"wait 19"},
        {"tick"},
        {"key 3", Tab::kWeek},
        {"fail week"},
        {"wait 39"},
        {"tick"},
        {"wait 1"},
        {"tick", Tab::kWeek}}},
      {"a good load ends the backoff",
       {{"key 2", Tab::kDay},
        {"fail day"},
        {"wait 10"},
        {"tick", Tab::kDay},
        {"fail day"},
        {"key 2", Tab::kDay},
        {"ok day"},
        {"wait 299"},
        {"tick"},
        {"key 2"},
        {"wait 1"},
        {"tick", Tab::kDay},
        {"fail day"},
        {"wait 9"},
        {"tick"},
        {"wait 1"},
        {"tick", Tab::kDay}}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    clock = kStart;
    // A new model for each scenario, so that loaded slots and failure counts do not carry over.
    // The new model comes with its own clock function, hence the assignment that follows.
    m = initialModel(nullptr, "/var/log/caddy/access.log");
    m.now = [this] { return clock; };
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + s.steps[i].action);
      // Built before the action runs, which is sound because "wait" is the one action that moves
      // the clock and it expects no load. For the others the expected and the actual load start
      // from the same instant.
      const Requests want = s.steps[i].wantLoad ? loadOf(*s.steps[i].wantLoad) : Requests{};
      EXPECT_EQ(run(s.steps[i].action), want);
    }
  }
}

TEST_F(SlotRules, OnlyTheFirstLoadShowsAsLoading) {
  EXPECT_FALSE(m.maybeRefreshHistory(Tab::kDay));  // a refresh never makes the first load
  EXPECT_FALSE(m.history[0].loading || m.history[0].refreshing);
  // A first load sets loading, which puts the notice on screen. Later loads of the same slot set
  // refreshing instead, and the view goes on drawing the period it has.
  run("key 2");
  EXPECT_TRUE(m.history[0].loading);
  EXPECT_FALSE(m.history[1].loading || m.history[1].refreshing);
  run("ok day");
  EXPECT_FALSE(m.history[0].loading);
  EXPECT_TRUE(m.history[0].loaded);
  // 301 and not 300, because a key refreshes only data older than 300 s. The same number is the
  // age the chart title shows below, 5m1s.
  run("wait 301");
  run("key 2");
  EXPECT_FALSE(m.history[0].loading);
  EXPECT_TRUE(m.history[0].refreshing);
  // The old period stays on screen with its growing age.
  const std::string body = renderHistory(m, Tab::kDay, "LAST 24 HOURS", bodyArea(m));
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
    // Any value but 0 would do; it makes the reset to the top visible.
    m.errorsScrollOffset = 9;
    // The message is handled without a load having been asked for, and storing it asks for nothing
    // further.
    EXPECT_EQ(m.step(HistoryLoadedMsg{tab, sampleAggregate(7), std::nullopt}), Requests{});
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
    // There are two slots, so 1 minus the index is the other one.
    EXPECT_FALSE(m.history[1 - historySlot(tab)].loaded);  // the other slot is untouched
  }
}

TEST_F(SlotRules, AFailedLoadKeepsTheOldDataAndTheScroll) {
  run("key 4");
  run("ok day");
  m.height = 11;  // one row a page: the second of the two entries is in reach
  m.errorsScrollOffset = 1;
  // Past the 300 s limit, so the tick starts a refresh. The failure then arrives for a slot that
  // already holds data, which is the case under test.
  run("wait 400");
  run("tick");
  ASSERT_TRUE(m.history[0].refreshing);
  run("fail day");
  const HistoryState& h = m.history[0];
  EXPECT_TRUE(h.loaded);
  EXPECT_FALSE(h.loading || h.refreshing);
  ASSERT_TRUE(h.err);
  EXPECT_EQ(h.err->what(), "job failed");
  // The time moves on to that of the failure although the figures kept are older: it records when
  // a load last ended, good or bad.
  EXPECT_EQ(h.loadedAt, clock);
  ASSERT_TRUE(h.stats);
  EXPECT_EQ(h.stats->totalRequests, 7);
  EXPECT_EQ(h.buckets.size(), 1u);
  EXPECT_EQ(h.errors.size(), 2u);
  EXPECT_EQ(m.errorsScrollOffset, 1);

  // The next good load clears the error.
  run("wait 301");
  // One failure makes the tick wait 10 s, and 301 have passed.
  EXPECT_EQ(run("tick"), loadOf(Tab::kDay));
  run("ok day");
  EXPECT_FALSE(m.history[0].err);
}

TEST(HistoryLoad, AsksForThePeriodOfTheTab) {
  struct Case {
    Tab tab;
    std::int64_t windowSecs;
    int days;
    std::int64_t bucketSecs;
  };
  const Clock::time_point now = kStart + 700ms;  // the fraction is dropped
  // The window reaches back from the whole second: 1,800,000,000 - 86,400 is 1,799,913,600 for the
  // day. The day count is one more than the whole days in the window, 2 for one day and 8 for
  // seven, since a window that ends in the middle of a day touches one more calendar date.
  for (const Case c : {Case{Tab::kDay, 86400, 2, 3600}, Case{Tab::kWeek, 604800, 8, 21600},
                       Case{Tab::kErrors, 86400, 2, 3600}}) {
    SCOPED_TRACE(static_cast<int>(c.tab));
    EXPECT_EQ(std::chrono::seconds(tabWindow(c.tab)).count(), c.windowSecs);
    EXPECT_EQ(std::chrono::seconds(tabBucketSize(c.tab)).count(), c.bucketSecs);
    // historyLoadFor keeps the tab it is given, ERRORS included. The scenarios expect kDay for key
    // 4, so the turn to the day slot is made by the model before it asks.
    EXPECT_EQ(historyLoadFor(c.tab, now), (LoadHistory{c.tab, 1'800'000'000 - c.windowSecs, c.days}));
  }
}

}  // namespace
}  // namespace brenvik::tui
