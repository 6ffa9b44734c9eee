// The fleet's rules: each host's messages reach its own model only, the
// merged figures add up, s and S narrow and widen, and SERVERS lists what
// needs attention first.

#include "tui/fleet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fleet_fixture.h"

namespace brenvik::tui {
namespace {

using namespace std::chrono_literals;

const Clock::time_point kNow = Clock::time_point(1'800'000'000s);

std::string accessLine(int status, const std::string& host) {
  return R"({"ts":1800000000.5,"status":)" + std::to_string(status) +
         R"(,"size":100,"duration":0.01,"request":{"remote_ip":"10.0.0.1","method":"GET","host":")" + host +
         R"(","uri":"/x"}})";
}

Model::Msg linesOf(int n, int status, const std::string& host) {
  NewLinesMsg msg;
  std::vector<std::string> lines(static_cast<std::size_t>(n), accessLine(status, host));
  msg.lines.emplace_back(lines);
  msg.watched = true;
  return msg;
}

// Three hosts whose first dials failed, each with its own reason.
Fleet testFleet() {
  std::vector<FleetHost> hosts;
  for (const char* name : {"a", "b", "c"}) {
    hosts.push_back({name,
                     std::make_shared<ssh::Client>(name, nullptr, Error(std::string(name) + ": refused")),
                     "/var/log/caddy/access.log"});
  }
  Fleet f = initialFleet(std::move(hosts));
  f.now = [] { return kNow; };
  for (Model& m : f.hosts) m.now = f.now;
  f.refreshShown();
  return f;
}

TEST(Fleet, SortsServersByWhatNeedsAttention) {
  using H = ServerHealth;
  struct Row {
    const char* name;
    H health;
    double errorRate;
  };
  const std::vector<Row> rows = {
      {"web5", H::kConnected, 0.01}, {"web2", H::kReconnecting, 0}, {"web4", H::kConnected, 0.30},
      {"web1", H::kFailed, 0},       {"web3", H::kConnected, 0.01}, {"web0", H::kReconnecting, 0.5},
      {"web6", H::kConnected, 0},    {"web7", H::kFailed, 0.9},
  };
  std::vector<ServerRow> sorted;
  for (const Row& r : rows) {
    ServerRow s;
    s.name = r.name;
    s.health = r.health;
    s.errorRate = r.errorRate;
    sorted.push_back(s);
  }
  sortByAttention(sorted);
  std::vector<std::string> names;
  for (const ServerRow& s : sorted) names.push_back(s.name);
  // Failed, then reconnecting, each by 5xx rate; then the connected by 5xx
  // rate, ties by name.
  EXPECT_EQ(names,
            (std::vector<std::string>{"web7", "web1", "web0", "web2", "web4", "web3", "web5", "web6"}));
}

// A host whose first dial failed is a lost link from the start: failed,
// with its reason, a reconnect asked for; once it is up it is connected
// and its stream starts.
TEST(Fleet, HostThatFailedAtStartIsRetriedAsALostLink) {
  Fleet f = testFleet();
  Fleet::Cmd first = f.init();
  EXPECT_EQ(first.timers().size(), 6u);  // per host: the tick and the reconnect
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(f.hosts[i].link.up);
    EXPECT_TRUE(f.hosts[i].link.reconnectPending);
  }
  std::vector<ServerRow> rows = f.serverRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].health, ServerHealth::kFailed);
  EXPECT_EQ(rows[0].state, "failed: a: refused");
  EXPECT_EQ(f.shown.fleet->state, "0 connected · 3 failed");

  f.update(HostMsg{1, ReconnectedMsg{1, std::nullopt}});
  EXPECT_TRUE(f.everUp[1]);
  rows = f.serverRows();
  EXPECT_EQ(rows.back().name, "b");
  EXPECT_EQ(rows.back().health, ServerHealth::kConnected);
  EXPECT_EQ(f.shown.fleet->state, "1 connected · 2 failed");
  EXPECT_FALSE(f.shown.fleet->allUp);

  // Lost again later: reconnecting, not failed.
  f.update(HostMsg{1, StreamEndedMsg{Error("connection lost"), true, 0, 0}});
  rows = f.serverRows();
  EXPECT_EQ(rows[2].name, "b");
  EXPECT_EQ(rows[2].health, ServerHealth::kReconnecting);
  EXPECT_EQ(f.shown.fleet->state, "0 connected · 1 reconnecting · 2 failed");
}

// Lines reach their own host's figures only; the merged figures add them
// up (rebuilt 250 ms after the last rebuild, or at once on a key).
TEST(Fleet, EachHostCountsItsOwnLinesAndTheFleetAddsThem) {
  Fleet f = testFleet();
  f.update(HostMsg{1, linesOf(3, 200, "b.test")});
  f.update(HostMsg{2, linesOf(2, 503, "c.test")});
  f.update(HostMsg{2, linesOf(5, 200, "c.test")});
  EXPECT_EQ(f.hosts[0].liveStats.totalRequests, 0);
  EXPECT_EQ(f.hosts[1].liveStats.totalRequests, 3);
  EXPECT_EQ(f.hosts[2].liveStats.totalRequests, 7);
  f.update(HostMsg{0, TickMsg{kNow}});
  EXPECT_EQ(f.shown.liveStats.totalRequests, 0);  // lines and ticks wait for the next rebuild
  f.update(term::KeyMsg{"x"});
  EXPECT_EQ(f.shown.liveStats.totalRequests, 10);
  EXPECT_EQ(f.shown.liveStats.statusCodes.at(503), 2);
  EXPECT_EQ(f.shown.liveStats.topHosts.at("b.test"), 3);
  EXPECT_EQ(f.shown.liveStats.durations.count(), 10);

  std::vector<ServerRow> rows = f.serverRows();  // all failed: by 5xx rate, then name
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "c");
  EXPECT_DOUBLE_EQ(rows[0].errorRate, 2.0 / 7);
  EXPECT_DOUBLE_EQ(rows[0].share, 0.7);
  EXPECT_EQ(rows[1].name, "a");
  EXPECT_EQ(rows[2].requests, 3);

  // Lines long after the last rebuild are shown at once.
  Clock::time_point later = kNow + 1s;
  f.now = [&later] { return later; };
  f.update(HostMsg{0, linesOf(4, 200, "a.test")});
  EXPECT_EQ(f.shown.liveStats.totalRequests, 14);
}

// What a host asks for comes back as that host's message.
TEST(Fleet, HostCommandsAnswerToTheirHost) {
  Fleet f = testFleet();
  Fleet::Cmd cmd = f.update(HostMsg{2, TickMsg{kNow}});
  std::vector<Fleet::Cmd::Timer> timers = cmd.takeTimers();
  ASSERT_EQ(timers.size(), 1u);
  const Fleet::Msg answer = timers.front().make(kNow + 1s);
  ASSERT_TRUE(std::holds_alternative<HostMsg>(answer));
  EXPECT_EQ(std::get<HostMsg>(answer).host, 2u);
  EXPECT_TRUE(std::holds_alternative<TickMsg>(std::get<HostMsg>(answer).msg));
  // A tab key: every host loads its own history, in parallel.
  Fleet::Cmd tab = f.update(term::KeyMsg{"2"});
  EXPECT_EQ(tab.tasks().size(), 3u);
  EXPECT_EQ(f.activeTab, Tab::kDay);
  for (const Model& m : f.hosts) {
    EXPECT_EQ(m.activeTab, Tab::kDay);
    EXPECT_TRUE(m.history[0].loading);
  }
}

TEST(Fleet, SCyclesThroughTheServersAndCapitalSReturns) {
  Fleet f = testFleet();
  f.update(HostMsg{1, linesOf(3, 200, "b.test")});
  struct Step {
    const char* key;
    std::optional<std::size_t> narrowed;
    std::string scope;
    std::int64_t requests;
  };
  const Step steps[] = {
      {"s", 0, "a (1 of 3)", 0},
      {"s", 1, "b (2 of 3)", 3},
      {"s", 2, "c (3 of 3)", 0},
      {"s", 0, "a (1 of 3)", 0},
      {"S", std::nullopt, "fleet of 3", 3},
      {"S", std::nullopt, "fleet of 3", 3},
  };
  for (const Step& s : steps) {
    f.update(term::KeyMsg{s.key});
    EXPECT_EQ(f.narrowed, s.narrowed) << s.scope;
    EXPECT_EQ(f.shown.fleet->scope, s.scope);
    EXPECT_EQ(f.shown.liveStats.totalRequests, s.requests) << s.scope;
  }
}

// History slots: each host's loaded separately; the merged slot shows
// what has answered, an error only when every answer failed.
TEST(Fleet, MergedHistoryOfHostsThatAnswerDifferently) {
  const auto bucketAt = [](int hour, std::int64_t n) {
    return parser::Bucket{parser::Instant(std::chrono::hours(hour)), n, n * 10};
  };
  const auto errorAt = [](int second, const char* uri) {
    parser::ErrorEntry e;
    e.time = parser::Instant(std::chrono::seconds(second));
    e.status = 500;
    e.uri = uri;
    return e;
  };
  std::vector<Model> hosts(3);
  const std::vector<std::string> names = {"a", "b", "c"};
  HistoryState& a = hosts[0].history[0];
  a.loaded = true;
  a.loadedAt = kNow - 30s;
  a.stats.emplace();
  a.stats->totalRequests = 5;
  a.buckets = {bucketAt(1, 2), bucketAt(2, 3)};
  a.errors = {errorAt(90, "/a2"), errorAt(10, "/a1")};
  HistoryState& b = hosts[1].history[0];
  b.loaded = true;
  b.loadedAt = kNow - 50s;
  b.stats.emplace();
  b.stats->totalRequests = 7;
  b.buckets = {bucketAt(2, 4), bucketAt(3, 3)};
  b.errors = {errorAt(50, "/b1")};
  // Paths: "/" listed by both; "/x" only by a, whose list b leaves out
  // beyond its last count of 2.
  a.pathRanks.paths = {{"/", {3, 0}}, {"/x", {2, 0}}};
  b.pathRanks.paths = {{"/", {5, 1}}};
  b.pathRanks.unlistedBound = 2;
  hosts[2].history[0].loading = true;  // not answered yet
  hosts[2].history[1].loaded = true;
  hosts[2].history[1].err = Error("zcat: not found");
  hosts[0].history[1].loaded = true;
  hosts[0].history[1].err = Error("FAILED read: Permission denied");

  const Model m = mergedModel(hosts, names);
  const HistoryState& day = m.history[0];
  EXPECT_TRUE(day.loaded);
  EXPECT_TRUE(day.refreshing);  // c's answer is still to come
  EXPECT_FALSE(day.err);
  EXPECT_EQ(day.loadedAt, kNow - 50s);
  EXPECT_EQ(day.stats->totalRequests, 12);
  ASSERT_EQ(day.buckets.size(), 3u);
  EXPECT_EQ(day.buckets[1].requests, 7);
  EXPECT_EQ(day.buckets[1].bytes, 70);
  std::vector<std::string> uris;
  for (const parser::ErrorEntry& e : day.errors) uris.push_back(e.uri);
  EXPECT_EQ(uris, (std::vector<std::string>{"/a2", "/b1", "/a1"}));
  EXPECT_EQ(m.fleet->errorServers, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(day.topPaths, (std::vector<parser::RankedPath>{{"/", 8, 1}, {"/x", 2, 2}}));

  const HistoryState& week = m.history[1];  // every answer failed: the first, named
  EXPECT_TRUE(week.loaded);
  ASSERT_TRUE(week.err);
  EXPECT_EQ(std::string(week.err->what()), "a: FAILED read: Permission denied");
}

}  // namespace
}  // namespace brenvik::tui
