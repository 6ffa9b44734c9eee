// The host filter through the dashboard's own rules: keys sent to step,
// live lines sent as the stream queues them, history loads as the job's
// results arrive; what the views then read.

#include "tui/host_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "request_printer.h"
#include "style/color.h"
#include "style/width.h"
#include "tui/model.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

using namespace std::chrono_literals;

const Clock::time_point kNow = Clock::time_point(1'800'000'000s);

// One Caddy access-log line.
std::string line(const std::string& host, int status, const std::string& ip = "10.0.0.1",
                 const std::string& uri = "/", int size = 100) {
  return fmt::format(
      R"({{"level":"info","ts":1800000000.5,"msg":"handled request","request":{{"remote_ip":"{}",)"
      R"("method":"GET","host":"{}","uri":"{}"}},"duration":0.004,"size":{},"status":{}}})",
      ip, host, uri, size, status);
}

class HostFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { style::setColorProfile(style::ColorProfile::kNone); }

  Model m = [] {
    Model model = initialModel(nullptr, "/var/log/caddy/access.log");
    model.now = [] { return kNow; };
    model.probing = false;
    return model;
  }();

  void feed(const std::vector<std::string>& lines) {
    NewLinesMsg msg;
    msg.lines.emplace_back(lines);
    m.step(msg);
  }
  Requests press(const std::string& key) { return m.step(term::KeyMsg{key}); }
  std::optional<HostSelection> selection() const { return m.hostFilter.selection; }
};

// Lines of three hosts, the largest first in TOP HOSTS.
std::vector<std::string> threeHosts() {
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i) lines.push_back(line("a.test", 200, "10.0.0." + std::to_string(i)));
  for (int i = 0; i < 3; ++i) lines.push_back(line("b.test", i == 0 ? 404 : 200, "10.0.1.1", "/b"));
  lines.push_back(line("c.test", 500, "10.0.2.1", "/c"));
  return lines;
}

TEST_F(HostFilterTest, KeysChooseAndTypeTheFilter) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::optional<HostSelection> want;
    std::optional<std::string> draft;  // the prefix line still open with this text
  };
  const Case cases[] = {
      {"f: the largest host first", {"f"}, HostSelection{"a.test", false}, {}},
      {"f f: the next in TOP HOSTS order", {"f", "f"}, HostSelection{"b.test", false}, {}},
      {"f past the last: all hosts again", {"f", "f", "f", "f"}, std::nullopt, {}},
      {"and round again", {"f", "f", "f", "f", "f"}, HostSelection{"a.test", false}, {}},
      {"F: all hosts", {"f", "f", "F"}, std::nullopt, {}},
      {"/ typed and applied: a prefix", {"/", "b", ".", "enter"}, HostSelection{"b.", true}, {}},
      {"Esc leaves the filter as it was", {"f", "/", "x", "esc"}, HostSelection{"a.test", false}, {}},
      {"Backspace deletes a character", {"/", "a", "é", "backspace", "enter"}, HostSelection{"a", true}, {}},
      {"an empty prefix is all hosts", {"f", "/", "enter"}, std::nullopt, {}},
      {"f after a prefix: the first host", {"/", "c", "enter", "f"}, HostSelection{"a.test", false}, {}},
      {"keys of the dashboard are typed while the line is open",
       {"/", "q", "f", "F", "1", "?"},
       std::nullopt,
       "qfF1?"},
      {"named keys, controls, blanks and invisible characters are not typed",
       {"/", "a", "tab", "ctrl+a", "\x1b", "\x07", " ", "\u202e", "\u200b", "up", "b"},
       std::nullopt,
       "ab"},
      {"wide characters are typed whole", {"/", "例", "é"}, std::nullopt, "例é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m = initialModel(nullptr, "/var/log/caddy/access.log");
    m.now = [] { return kNow; };
    feed(threeHosts());
    for (const std::string& key : c.keys) EXPECT_EQ(press(key), Requests{}) << key;  // never a Quit
    if (c.draft) {
      ASSERT_TRUE(m.hostFilter.draft);
      EXPECT_EQ(*m.hostFilter.draft, *c.draft);
      EXPECT_EQ(selection(), std::nullopt);
      EXPECT_EQ(press("ctrl+c"), Requests{Quit{}});  // ctrl+c still quits
      continue;
    }
    EXPECT_FALSE(m.hostFilter.draft);
    EXPECT_EQ(selection(), c.want);
  }
}

TEST_F(HostFilterTest, PrefixLineHoldsItsLength) {
  press("/");
  for (std::size_t i = 0; i < kMaxPrefixBytes + 10; ++i) press("x");
  EXPECT_EQ(m.hostFilter.draft->size(), kMaxPrefixBytes);
  const std::string shown = renderPrefixLine(m, 60);
  EXPECT_LE(style::displayWidth(shown), 60);
  EXPECT_NE(shown.find("…xxx"), std::string::npos) << shown;  // the end stays in sight
}

// `f` goes through the TOP HOSTS of the tab on screen: the 1 DAY tab's own.
TEST_F(HostFilterTest, FollowsTheActiveTabsRanking) {
  feed(threeHosts());
  HistoryState& day = m.history[historySlot(Tab::kDay)];
  day.loaded = true;
  day.stats = parser::Stats{};
  day.stats->topHosts["z.test"] = 50;
  day.stats->topHosts["c.test"] = 70;
  m.activeTab = Tab::kDay;
  EXPECT_EQ(cycleHosts(m), (std::vector<std::string>{"c.test", "z.test"}));
  press("f");
  press("f");
  EXPECT_EQ(selection(), (HostSelection{"z.test", false}));
  m.activeTab = Tab::kErrors;  // ERRORS goes by the 24-hour slot it shows
  EXPECT_EQ(cycleHosts(m), (std::vector<std::string>{"c.test", "z.test"}));
  m.activeTab = Tab::kLive;
  EXPECT_EQ(cycleHosts(m), (std::vector<std::string>{"a.test", "b.test", "c.test"}));
}

// A host chosen after its lines came shows them all, and its own figures
// only: totals, classes, addresses, paths, rates; F shows the whole again.
TEST_F(HostFilterTest, LiveShowsTheHostFromTheStart) {
  feed(threeHosts());
  press("f");
  press("f");
  ASSERT_EQ(selection(), (HostSelection{"b.test", false}));
  const parser::Stats& b = shownLiveStats(m);
  EXPECT_EQ(b.totalRequests, 3);
  EXPECT_EQ(b.totalBytes, 300);
  EXPECT_EQ(b.statusCodes.at(404), 1);
  EXPECT_EQ(b.statusCodes.at(200), 2);
  EXPECT_EQ(b.topHosts.size(), 1u);
  EXPECT_EQ(b.topAddresses(10), (std::vector<parser::SpaceSavingSummary::Entry>{{"10.0.1.1", 3, 0}}));
  ASSERT_FALSE(b.topPaths.top(1).empty());
  EXPECT_EQ(b.topPaths.top(1)[0].key, "/b");
  EXPECT_EQ(shownLiveRates(m).sum(kNow, 10).requests, 3);
  EXPECT_EQ(hostFilterNotice(m), "");
  feed({line("b.test", 200), line("a.test", 200)});
  EXPECT_EQ(shownLiveStats(m).totalRequests, 4);
  const std::string frame = m.view();
  EXPECT_NE(frame.find("FILTER: "), std::string::npos);
  EXPECT_NE(frame.find("Requests  : 4"), std::string::npos) << frame;
  press("F");
  EXPECT_EQ(shownLiveStats(m).totalRequests, 11);
  EXPECT_EQ(&shownLiveStats(m), &m.liveStats);
  EXPECT_EQ(m.view().find("FILTER: "), std::string::npos);
}

// A host that has seen more addresses than its summary holds: its TOP IPS
// leads with the heavy ones, a count that may be too high marked "~" and
// within its error of the truth; TOP IPS of all hosts stays exact.
TEST_F(HostFilterTest, HostAddressesAreBounded) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kHostAddressCounters + 500; ++i) {
    lines.push_back(line("a.test", 200, fmt::format("10.1.{}.{}", i / 256, i % 256)));
  }
  for (int i = 0; i < 300; ++i) {
    lines.push_back(line("a.test", 200, "203.0.113.7"));
    if (i % 3 != 0) lines.push_back(line("a.test", 200, "198.51.100.23"));
    lines.push_back(line("a.test", 200, fmt::format("10.2.{}.{}", i / 256, i % 256)));
  }
  lines.push_back(line("b.test", 200, "203.0.113.7"));
  feed(lines);
  m.hostFilter.choose(HostSelection{"a.test", false}, m.liveStats, kNow);
  const parser::Stats& a = shownLiveStats(m);
  ASSERT_TRUE(a.ipSummary);
  EXPECT_LE(a.ipSummary->size(), kHostAddressCounters);
  const auto top = a.topAddresses(2);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].key, "203.0.113.7");
  EXPECT_EQ(top[1].key, "198.51.100.23");
  EXPECT_GT(top[0].error, 0);  // first seen after the counters were all taken
  EXPECT_LE(top[0].count - top[0].error, 300);
  EXPECT_GE(top[0].count, 300);
  EXPECT_LE(top[0].error, a.totalRequests / std::int64_t(kHostAddressCounters));
  const std::string filtered = topIPsPanel(a).draw(40, 3, false);
  EXPECT_NE(filtered.find(fmt::format("~{}", top[0].count)), std::string::npos) << filtered;

  press("F");
  ASSERT_EQ(&shownLiveStats(m), &m.liveStats);
  EXPECT_FALSE(m.liveStats.ipSummary);
  EXPECT_EQ(m.liveStats.topIPs.size(), kHostAddressCounters + 500 + 300 + 2);
  const std::string whole = topIPsPanel(m.liveStats).draw(40, 3, false);
  EXPECT_NE(whole.find("203.0.113.7          301 "), std::string::npos) << whole;
  EXPECT_EQ(whole.find("~"), std::string::npos) << whole;
}

// At most kTrackedHosts hosts get figures of their own; a host seen after
// them shows from the moment it is chosen, with a note saying so, while a
// tracked one still shows from the start.
TEST_F(HostFilterTest, TracksABoundedNumberOfHosts) {
  std::vector<std::string> lines;
  for (int h = 0; h < 40; ++h) {
    lines.push_back(line(fmt::format("h{}.test", h), 200));
    lines.push_back(line(fmt::format("h{}.test", h), 200));
  }
  feed(lines);
  EXPECT_EQ(m.hostFilter.tracked.size(), kTrackedHosts);
  EXPECT_EQ(m.liveStats.totalRequests, 80);

  m.hostFilter.choose(HostSelection{"h35.test", false}, m.liveStats, kNow);
  EXPECT_EQ(shownLiveStats(m).totalRequests, 0);
  EXPECT_NE(hostFilterNotice(m).find("h35.test: counted since"), std::string::npos) << hostFilterNotice(m);
  EXPECT_NE(m.view().find("h35.test: counted since"), std::string::npos);
  feed({line("h35.test", 500), line("h36.test", 200)});
  EXPECT_EQ(shownLiveStats(m).totalRequests, 1);
  EXPECT_EQ(shownLiveStats(m).statusCodes.at(500), 1);

  m.hostFilter.choose(HostSelection{"h5.test", false}, m.liveStats, kNow);
  EXPECT_EQ(shownLiveStats(m).totalRequests, 2);
  EXPECT_EQ(hostFilterNotice(m), "");
  // A host never seen and no room left: it is counted whole from its first line.
  m.hostFilter.choose(HostSelection{"new.test", false}, m.liveStats, kNow);
  EXPECT_EQ(hostFilterNotice(m), "");
  feed({line("new.test", 200)});
  EXPECT_EQ(shownLiveStats(m).totalRequests, 1);
}

// A message's lines are counted one behind their decoding, each host's
// figures asked for while the next line decodes: lines of hosts that first
// come mid-message (the tracked figures growing while a line waits), lines
// between tail's messages and lines that do not decode, and the message's
// last line, each count under its own host and no other.
TEST_F(HostFilterTest, EachHostCountsItsOwnLinesOfOneMessage) {
  std::vector<std::string> lines;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> want;  // host: requests, 5xx
  for (int i = 0; i < 120; ++i) {
    const std::string host = fmt::format("h{}.test", (i * 7) % 36);
    const int status = i % 5 == 0 ? 503 : 200;
    lines.push_back(line(host, status, fmt::format("10.0.{}.1", i % 9), fmt::format("/p{}", i % 4)));
    if (i % 17 == 0) lines.push_back("not a log line");
    if (i % 29 == 0)
      lines.push_back("tail: '/var/log/caddy/access.log' has been replaced;  following new file");
    ++want[host].first;
    if (status >= 500) ++want[host].second;
  }
  feed(lines);
  EXPECT_EQ(m.liveStats.totalRequests, 120);
  ASSERT_EQ(m.hostFilter.tracked.size(), kTrackedHosts);
  for (std::size_t i = 0; i < kTrackedHosts; ++i) {
    const std::string& host = m.hostFilter.trackedNames[i];
    SCOPED_TRACE(host);
    const parser::Stats& s = m.hostFilter.tracked[i].stats;
    EXPECT_EQ(s.totalRequests, want[host].first);
    EXPECT_EQ(s.topHosts.size(), 1u);
    EXPECT_EQ(s.topHosts.at(host), want[host].first);
    EXPECT_EQ(s.statusCodes.contains(503) ? s.statusCodes.at(503) : 0, want[host].second);
    EXPECT_EQ(m.hostFilter.tracked[i].rates.sum(kNow, 10).requests, want[host].first);
    EXPECT_EQ(m.liveStats.topHosts.at(host), want[host].first);
  }
}

// A prefix shows its tracked hosts merged from the start and goes on with
// every line it matches, hosts that come later included.
TEST_F(HostFilterTest, PrefixMergesItsHosts) {
  feed({line("api1.test", 200, "10.0.0.1", "/x"), line("api2.test", 404, "10.0.0.2", "/x"),
        line("api2.test", 200, "10.0.0.2", "/y"), line("www.test", 200, "10.0.0.9", "/x")});
  press("/");
  for (const char* k : {"a", "p", "i"}) press(k);
  press("enter");
  EXPECT_EQ(shownLiveStats(m).totalRequests, 3);
  EXPECT_EQ(shownLiveStats(m).topHosts.size(), 2u);
  EXPECT_EQ(shownLiveStats(m).topPaths.top(1)[0].key, "/x");
  EXPECT_EQ(shownLiveStats(m).topPaths.top(1)[0].count, 2);
  EXPECT_EQ(shownLiveRates(m).sum(kNow, 10).requests, 3);
  feed({line("api3.test", 500), line("www.test", 200), line("api1.test", 200)});
  EXPECT_EQ(shownLiveStats(m).totalRequests, 5);
  EXPECT_EQ(shownLiveStats(m).statusCodes.at(500), 1);
  EXPECT_EQ(hostFilterLabel(m), "api*");
}

parser::ErrorEntry error(const std::string& host, int secondsAgo, int status = 404) {
  parser::ErrorEntry e;
  e.time = std::chrono::floor<std::chrono::seconds>(kNow) - std::chrono::seconds(secondsAgo);
  e.status = status;
  e.method = "GET";
  e.uri = "/" + host;
  e.host = host;
  e.remoteIP = "10.0.0.1";
  return e;
}

// The job's report of an hour of `requests` requests of the hosts in
// topHosts, with their errors and paths ("/" + host, and error paths).
std::shared_ptr<parser::AggregatedHistory> report(const parser::CountMap& hosts,
                                                  std::vector<parser::ErrorEntry> errors = {}) {
  auto period = std::make_shared<parser::AggregatedHistory>();
  parser::AggregatedBucket hour;
  hour.time = parser::Instant(std::chrono::floor<std::chrono::hours>(kNow).time_since_epoch());
  const std::int64_t at = hour.time.time_since_epoch().count();
  for (const auto& [host, n] : hosts) {
    hour.requests += n;
    period->hostsByHour[at][host] = n;
    period->pathsByHour[at]["/" + std::string(host)] = n;
  }
  for (const parser::ErrorEntry& e : errors) {
    ++(e.status >= 500 ? hour.status5xx : hour.status4xx);
    ++period->errorPathsByHour[at][e.uri];
  }
  hour.status2xx = hour.requests - hour.status4xx - hour.status5xx;
  period->buckets = {hour};
  period->errors = std::move(errors);
  period->filterSince(0);
  return period;
}

HistoryLoadedMsg answer(std::shared_ptr<parser::AggregatedHistory> agg, std::optional<HostSelection> choice,
                        Tab tab = Tab::kDay) {
  return HistoryLoadedMsg{tab, std::move(agg), std::nullopt, false, std::move(choice)};
}

std::vector<LoadHistory> loadsIn(const Requests& requests) {
  std::vector<LoadHistory> out;
  for (const Request& r : requests) {
    if (const auto* load = std::get_if<LoadHistory>(&r)) out.push_back(*load);
  }
  return out;
}

HostSelection host(const char* name) { return HostSelection{name, false}; }

// Under a filter a history tab shows the job's report for the choice: `f`
// asks for it, the tab says it loads that choice meanwhile (no figures of
// all hosts in its place), a slot runs one load at a time, so `f` pressed
// on and on starts no pile of jobs: the choice on screen loads when the
// running one answers, and an answer is kept for its own choice, never
// shown under another. Going back to a kept choice shows it at once; it
// reloads on the normal schedule, and a slot keeps a few choices only.
TEST_F(HostFilterTest, ChoiceLoadsItsOwnHistory) {
  m.activeTab = Tab::kDay;
  const std::vector<LoadHistory> first = loadsIn(press("2"));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].choice);
  m.step(answer(report({{"a.test", 9}, {"b.test", 4}, {"c.test", 2}}), std::nullopt));
  EXPECT_EQ(shownPeriodStats(m, Tab::kDay)->totalRequests, 15);

  std::vector<LoadHistory> loads = loadsIn(press("f"));
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].tab, Tab::kDay);
  EXPECT_EQ(loads[0].choice, host("a.test"));
  EXPECT_EQ(shownPeriodStats(m, Tab::kDay), nullptr);  // not the figures of all hosts
  std::string view = m.view();
  EXPECT_NE(view.find("LOADING HISTORY OF a.test"), std::string::npos) << view;
  EXPECT_NE(view.find("FILTER"), std::string::npos) << view;

  // Two more presses while a.test's job runs: no job of their own yet.
  EXPECT_TRUE(loadsIn(press("f")).empty());
  EXPECT_TRUE(loadsIn(press("f")).empty());
  EXPECT_EQ(selection(), host("c.test"));
  // a.test answers: kept as a.test's; c.test, on screen, loads next (b.test
  // was passed over and never runs).
  loads = loadsIn(m.step(answer(report({{"a.test", 9}}), host("a.test"))));
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].choice, host("c.test"));
  EXPECT_EQ(shownPeriodStats(m, Tab::kDay), nullptr);
  EXPECT_NE(m.view().find("LOADING HISTORY OF c.test"), std::string::npos);
  EXPECT_TRUE(loadsIn(m.step(answer(report({{"c.test", 2}}), host("c.test")))).empty());
  EXPECT_EQ(shownPeriodStats(m, Tab::kDay)->totalRequests, 2);

  // Past the last host: all hosts again, then a.test, kept: at once.
  EXPECT_TRUE(loadsIn(press("f")).empty());
  EXPECT_EQ(shownPeriodStats(m, Tab::kDay)->totalRequests, 15);
  EXPECT_TRUE(loadsIn(press("f")).empty());
  EXPECT_EQ(selection(), host("a.test"));
  ASSERT_NE(shownPeriodStats(m, Tab::kDay), nullptr);
  EXPECT_EQ(shownPeriodStats(m, Tab::kDay)->totalRequests, 9);

  // An answer that comes for a choice no longer on screen changes nothing
  // there.
  m.step(answer(report({{"c.test", 5}}), host("c.test")));
  EXPECT_EQ(shownPeriodStats(m, Tab::kDay)->totalRequests, 9);

  // Stale after 5 minutes: the tick reloads the choice shown.
  m.now = [] { return kNow + 301s; };
  loads = loadsIn(m.step(TickMsg{kNow + 301s}));
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].choice, host("a.test"));
  EXPECT_EQ(shownPeriodStats(m, Tab::kDay)->totalRequests, 9);  // the old figures stay meanwhile
  m.step(answer(report({{"a.test", 11}}), host("a.test")));
  EXPECT_EQ(shownPeriodStats(m, Tab::kDay)->totalRequests, 11);

  // A slot keeps the last kKeptChoices choices; the oldest goes first.
  for (const char* name : {"d.test", "e.test", "f.test", "g.test"}) {
    m.hostFilter.choose(host(name), m.liveStats, m.now());
    const std::optional<LoadHistory> load = m.ensureHistory(Tab::kDay);
    ASSERT_TRUE(load) << name;
    EXPECT_EQ(load->choice, host(name));
    m.step(answer(report({{name, 1}}), host(name)));
  }
  EXPECT_EQ(m.hostFilter.choiceHistory[0].size(), kKeptChoices);
  EXPECT_EQ(m.hostFilter.historyOf(0, host("a.test")), nullptr);
  EXPECT_NE(m.hostFilter.historyOf(0, host("d.test")), nullptr);
  // The week's slot is a slot of its own.
  m.activeTab = Tab::kWeek;
  loads = loadsIn(press("3"));
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].tab, Tab::kWeek);
  EXPECT_EQ(loads[0].choice, host("g.test"));
}

// ERRORS and TOP PATHS under a filter are the choice's report: its own
// errors, its error paths, its paths; a prefix's too. A failed load of a
// choice shows its error, not another choice's figures.
TEST_F(HostFilterTest, ErrorsAndPathsOfTheChoice) {
  m.width = 120;
  m.height = 40;
  m.activeTab = Tab::kErrors;
  press("4");
  m.step(answer(
      report({{"a.test", 9}, {"ab.test", 3}, {"b.test", 4}},
             {error("a.test", 50), error("b.test", 40), error("ab.test", 30), error("a.test", 20, 502)}),
      std::nullopt));
  EXPECT_EQ(shownErrors(m).size(), 4u);

  press("/");
  press("a");
  const std::vector<LoadHistory> loads = loadsIn(press("enter"));
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].choice, (HostSelection{"a", true}));
  EXPECT_TRUE(shownErrors(m).empty());
  EXPECT_NE(m.view().find("LOADING ERRORS OF a*"), std::string::npos) << m.view();
  m.errorsScrollOffset = 1;
  m.step(answer(report({{"a.test", 9}, {"ab.test", 3}},
                       {error("a.test", 50), error("ab.test", 30), error("a.test", 20, 502)}),
                HostSelection{"a", true}));
  const auto hosts = [&] {
    std::vector<std::string> out;
    for (const parser::ErrorEntry& e : shownErrors(m)) out.push_back(e.host + "@" + std::to_string(e.status));
    return out;
  };
  EXPECT_EQ(hosts(), (std::vector<std::string>{"a.test@502", "ab.test@404", "a.test@404"}));
  using Paths = std::vector<parser::RankedPath>;
  EXPECT_EQ(shownTopErrorPaths(m), (Paths{{"/a.test", 2, 0}, {"/ab.test", 1, 0}}));
  EXPECT_EQ(shownTopPaths(m, Tab::kDay), (Paths{{"/a.test", 9, 0}, {"/ab.test", 3, 0}}));
  const std::string view = m.view();
  EXPECT_NE(view.find("TOP ERROR PATHS"), std::string::npos) << view;
  EXPECT_NE(view.find("3 entries"), std::string::npos) << view;
  EXPECT_EQ(view.find("/b.test"), std::string::npos) << view;

  // b.test's job fails: its error, no one else's rows.
  press("/");
  press("b");
  press("enter");
  m.step(HistoryLoadedMsg{Tab::kDay, nullptr, Error("cannot read /var/log/caddy/access.log: denied"), false,
                          HostSelection{"b", true}});
  EXPECT_TRUE(shownErrors(m).empty());
  EXPECT_NE(m.view().find("ERROR: cannot read"), std::string::npos) << m.view();
  press("F");
  EXPECT_EQ(shownErrors(m).size(), 4u);
  EXPECT_EQ(shownTopErrorPaths(m).size(), 3u);
}

// Host names come from the log and the prefix from the keyboard: neither
// reaches the terminal as it is.
TEST_F(HostFilterTest, NamesAreMadeSafeToDraw) {
  feed({line("evil\\u001b]0;pwned\\u0007.test", 200)});
  press("f");
  ASSERT_TRUE(selection());
  EXPECT_NE(selection()->text.find('\x1b'), std::string::npos);  // matched as the log has it
  const std::string frame = m.view();
  EXPECT_EQ(frame.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(frame.find('\x07'), std::string::npos);
  EXPECT_NE(hostFilterLabel(m).find("evil?]0;pwned?.test"), std::string::npos) << hostFilterLabel(m);
}

}  // namespace
}  // namespace brenvik::tui
