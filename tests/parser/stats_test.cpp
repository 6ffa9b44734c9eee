#include "parser/stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace brenvik::parser {

struct StatsInternals {
  static double durationSum(const Stats& s) { return s.durationSum_; }
  static std::int64_t durationCount(const Stats& s) { return s.durationCount_; }
};

namespace {

LogEntry entry(std::int64_t status, std::string host, std::string ip, std::int64_t size, double duration) {
  LogEntry e;
  e.status = status;
  e.request.host = std::move(host);
  e.request.remoteIP = std::move(ip);
  e.size = size;
  e.duration = duration;
  return e;
}

template <class Map>
std::int64_t sum(const Map& m) {
  return std::accumulate(m.begin(), m.end(), std::int64_t(0),
                         [](std::int64_t a, const auto& kv) { return a + kv.second; });
}

TEST(Stats, InvariantsAfterARunOfAdds) {
  Stats s;
  const char* hosts[] = {"a.test", "b.test", "c.test"};
  const std::int64_t codes[] = {200, 200, 301, 404, 500, 200, 0};
  double expectedMs = 0;
  std::int64_t expectedBytes = 0;
  for (int i = 0; i < 500; ++i) {
    double d = 0.0001 * (i % 17);
    std::int64_t size = i * 13 % 1000;
    s.add(entry(codes[i % 7], hosts[i % 3], "10.0.0." + std::to_string(i % 40), size, d));
    expectedMs += d * 1000;
    expectedBytes += size;
  }
  EXPECT_EQ(s.totalRequests, 500);
  EXPECT_EQ(StatsInternals::durationCount(s), 500);
  EXPECT_EQ(s.totalBytes, expectedBytes);
  EXPECT_EQ(sum(s.statusCodes), 500);
  EXPECT_EQ(sum(s.topHosts), 500);
  EXPECT_EQ(sum(s.topIPs), 500);
  EXPECT_EQ(s.topHosts.size(), 3u);
  EXPECT_EQ(s.topIPs.size(), 40u);
  EXPECT_EQ(s.statusCodes.at(200), 215);
  EXPECT_DOUBLE_EQ(StatsInternals::durationSum(s), expectedMs);
  EXPECT_EQ(s.avgDurationMs, StatsInternals::durationSum(s) / 500.0);
}

TEST(Stats, MeanOfTwoDurations) {
  Stats s;
  s.add(entry(200, "h", "1.1.1.1", 0, 0.001));
  s.add(entry(200, "h", "1.1.1.1", 0, 0.003));
  EXPECT_DOUBLE_EQ(s.avgDurationMs, 2.0);
  EXPECT_EQ(StatsInternals::durationCount(s), 2);
}

TEST(Stats, OneEntryWithEmptyAddress) {
  Stats s;
  s.add(entry(404, "x.test", "", 500, 0));
  EXPECT_EQ(s.totalRequests, 1);
  EXPECT_EQ(s.totalBytes, 500);
  EXPECT_EQ(s.statusCodes.size(), 1u);
  EXPECT_EQ(s.statusCodes.at(404), 1);
  EXPECT_EQ(s.topHosts.at("x.test"), 1);
  EXPECT_EQ(s.topIPs.at(""), 1);
  EXPECT_EQ(s.avgDurationMs, 0);
}

TEST(Stats, ByteTotalHoldsAtTheLimits) {
  Stats s;
  s.add(entry(200, "h", "", std::numeric_limits<std::int64_t>::max(), 0));
  s.add(entry(200, "h", "", 10, 0));
  EXPECT_EQ(s.totalBytes, std::numeric_limits<std::int64_t>::max());
  s.add(entry(200, "h", "", -20, 0));
  EXPECT_EQ(s.totalBytes, std::numeric_limits<std::int64_t>::max() - 20);
}

TEST(Stats, bytesPerSec) {
  Stats s;
  s.totalBytes = 1000;
  struct Case {
    double elapsed;
    double want;
  };
  const Case cases[] = {{4.0, 250.0},
                        {0.0, 0.0},
                        {-1.0, 0.0},
                        {-0.0, 0.0},
                        {std::nan(""), 0.0},
                        {0.5, 2000.0},
                        {std::numeric_limits<double>::infinity(), 0.0}};
  for (const auto& c : cases) EXPECT_EQ(s.bytesPerSec(c.elapsed), c.want) << c.elapsed;
  EXPECT_EQ(Stats{}.bytesPerSec(3), 0);
}

// Figures counted on two sides and merged are those of one Stats that
// counted every entry: live hosts merged, and a period's figures (an
// average and no durations of its own) beside live ones.
TEST(Stats, MergeEqualsCountingEverything) {
  struct Case {
    const char* name;
    int split;  // entries [0, split) on the left, the rest on the right
    bool periodLeft;
  };
  for (const Case c : {Case{"both sides live", 300, false}, Case{"left empty", 0, false},
                       Case{"right empty", 500, false}, Case{"period beside live", 200, true}}) {
    SCOPED_TRACE(c.name);
    Stats all, left, right;
    const char* hosts[] = {"a.test", "b.test", "c.test"};
    const std::int64_t codes[] = {200, 200, 301, 404, 500, 502};
    for (int i = 0; i < 500; ++i) {
      LogEntry e = entry(codes[i % 6], hosts[i % 3], "10.0.0." + std::to_string(i % 40), i * 7 % 900,
                         0.0002 * (i % 23));
      e.request.uri = "/p" + std::to_string(i % 9) + "?q=" + std::to_string(i);
      all.add(e);
      (i < c.split ? left : right).add(e);
    }
    if (c.periodLeft) {  // as AggregatedHistory::toStats gives it: the mean, no sum
      Stats period;
      period.totalRequests = left.totalRequests;
      period.totalBytes = left.totalBytes;
      period.statusCodes = left.statusCodes;
      period.topHosts = left.topHosts;
      period.topIPs = left.topIPs;
      period.durations = left.durations;
      period.durations5xx = left.durations5xx;
      period.avgDurationMs = left.avgDurationMs;
      period.topPaths = left.topPaths;
      left = std::move(period);
    }
    left.merge(right);
    EXPECT_EQ(left.totalRequests, all.totalRequests);
    EXPECT_EQ(left.totalBytes, all.totalBytes);
    EXPECT_EQ(left.statusCodes, all.statusCodes);
    EXPECT_EQ(left.topHosts.size(), all.topHosts.size());
    for (const auto& [host, n] : all.topHosts) EXPECT_EQ(left.topHosts[host], n) << host;
    EXPECT_EQ(left.topIPs.size(), all.topIPs.size());
    for (const auto& [ip, n] : all.topIPs) EXPECT_EQ(left.topIPs[ip], n) << ip;
    EXPECT_NEAR(left.avgDurationMs, all.avgDurationMs, 1e-9);
    EXPECT_EQ(StatsInternals::durationCount(left), 500);
    EXPECT_EQ(left.durations.count(), all.durations.count());
    EXPECT_EQ(left.durations.percentileMs(0.9), all.durations.percentileMs(0.9));
    EXPECT_EQ(left.durations5xx.percentileMs(0.99), all.durations5xx.percentileMs(0.99));
    EXPECT_EQ(left.topPaths.top(20), all.topPaths.top(20));
    // Counting goes on from the merged figures.
    left.add(entry(200, "d.test", "10.0.0.1", 100, 0.5));
    all.add(entry(200, "d.test", "10.0.0.1", 100, 0.5));
    EXPECT_NEAR(left.avgDurationMs, all.avgDurationMs, 1e-9);
    EXPECT_EQ(left.topHosts["d.test"], 1);
  }
}

// Addresses drawn with weights 1/rank from a pool, as a busy site sees them
// (a few heavy clients and a long tail of one-offs).
std::vector<std::string> zipfAddresses(int count, int pool, unsigned seed) {
  std::vector<double> weights;
  for (int r = 1; r <= pool; ++r) weights.push_back(1.0 / r);
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    const int a = pick(rng);
    out.push_back("10." + std::to_string(a / 65536) + "." + std::to_string(a / 256 % 256) + "." +
                  std::to_string(a % 256));
  }
  return out;
}

// A Stats whose addresses are bounded: the heaviest addresses lead in their
// true order, every count brackets the true one within its error, no error
// exceeds total / capacity, the memory is the counters; one beside it that
// is not bounded counts every address exactly.
TEST(Stats, BoundedAddressesKeepTheHeavyOnesAndTheirBounds) {
  struct Case {
    const char* name;
    int lines, pool;
    std::size_t counters;
  };
  for (const Case c : {Case{"fewer addresses than counters", 3000, 200, 256},
                       Case{"a long tail", 40000, 17000, 256}, Case{"a longer tail", 40000, 17000, 1024}}) {
    SCOPED_TRACE(c.name);
    Stats bounded, exact;
    bounded.boundAddresses(c.counters);
    std::map<std::string, std::int64_t> truth;
    for (const std::string& a : zipfAddresses(c.lines, c.pool, 11)) {
      const LogEntry e = entry(200, "a.test", a, 100, 0.001);
      bounded.add(e);
      exact.add(e);
      ++truth[a];
    }
    ASSERT_TRUE(bounded.ipSummary);
    EXPECT_TRUE(bounded.topIPs.empty());
    EXPECT_LE(bounded.ipSummary->size(), c.counters);
    EXPECT_EQ(bounded.ipSummary->total(), c.lines);
    // The whole's figures stay exact: every address, its true count.
    EXPECT_FALSE(exact.ipSummary);
    EXPECT_EQ(exact.topIPs.size(), truth.size());
    for (const auto& [a, n] : truth) EXPECT_EQ(exact.topIPs.at(a), n) << a;
    for (const SpaceSavingSummary::Entry& e : exact.topAddresses(10)) EXPECT_EQ(e.error, 0) << e.key;

    const auto top = bounded.topAddresses(c.counters);
    for (const SpaceSavingSummary::Entry& e : top) {
      EXPECT_LE(e.count - e.error, truth[e.key]) << e.key;
      EXPECT_GE(e.count, truth[e.key]) << e.key;
      EXPECT_LE(e.error, c.lines / std::int64_t(c.counters)) << e.key;
    }
    // The five heaviest, in their true order, with their true counts.
    const auto want = exact.topAddresses(5);
    ASSERT_GE(top.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(top[i].key, want[i].key) << i;
      EXPECT_LE(top[i].count - top[i].error, want[i].count) << i;
      EXPECT_GE(top[i].count, want[i].count) << i;
    }
    if (truth.size() <= c.counters) {
      EXPECT_EQ(bounded.topAddresses(c.counters), exact.topAddresses(c.counters));
    }
  }
}

// Merges where either side bounds its addresses (a prefix filter's tracked
// hosts, a bounded side beside an exact one) give a bounded ranking whose
// bounds hold for the lines of both; two exact sides stay exact.
TEST(Stats, MergeOfBoundedAndExactAddresses) {
  struct Case {
    const char* name;
    bool leftBounded, rightBounded;
    int pool;
  };
  for (const Case c :
       {Case{"both bounded", true, true, 17000}, Case{"bounded, exact merged in", true, false, 17000},
        Case{"exact, bounded merged in", false, true, 17000}, Case{"both bounded, all fit", true, true, 100},
        Case{"both exact", false, false, 17000}}) {
    SCOPED_TRACE(c.name);
    constexpr std::size_t kCounters = 256;
    Stats left, right;
    if (c.leftBounded) left.boundAddresses(kCounters);
    if (c.rightBounded) right.boundAddresses(kCounters);
    std::map<std::string, std::int64_t> truth;
    const std::vector<std::string> addresses = zipfAddresses(30000, c.pool, 3);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      // A third of the lines on the right, the rest on the left.
      (i % 3 == 0 ? right : left).add(entry(200, "a.test", addresses[i], 1, 0.001));
      ++truth[addresses[i]];
    }
    left.merge(right);
    EXPECT_EQ(left.totalRequests, 30000);
    if (!c.leftBounded && !c.rightBounded) {
      EXPECT_FALSE(left.ipSummary);
      EXPECT_EQ(left.topIPs.size(), truth.size());
      for (const auto& [a, n] : truth) EXPECT_EQ(left.topIPs.at(a), n) << a;
      continue;
    }
    ASSERT_TRUE(left.ipSummary);
    EXPECT_TRUE(left.topIPs.empty());
    EXPECT_LE(left.ipSummary->size(), kCounters);
    EXPECT_EQ(left.ipSummary->total(), 30000);
    const auto top = left.topAddresses(kCounters);
    for (const SpaceSavingSummary::Entry& e : top) {
      EXPECT_LE(e.count - e.error, truth[e.key]) << e.key;
      EXPECT_GE(e.count, truth[e.key]) << e.key;
    }
    std::vector<std::pair<std::int64_t, std::string>> ranked;
    for (const auto& [a, n] : truth) ranked.emplace_back(-n, a);
    std::sort(ranked.begin(), ranked.end());
    ASSERT_GE(top.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(top[i].key, ranked[i].second) << i;
    if (truth.size() <= kCounters) {
      for (const SpaceSavingSummary::Entry& e : top) {
        EXPECT_EQ(e.error, 0) << e.key;
        EXPECT_EQ(e.count, truth[e.key]) << e.key;
      }
    }
    // Counting goes on into the merged summary.
    left.add(entry(200, "a.test", ranked[0].second, 1, 0.001));
    EXPECT_GE(left.topAddresses(1)[0].count, -ranked[0].first + 1);
  }
}

// One line's keys are hashed once and handed to the whole's maps and to a
// host's summaries, which cut texts past kMaxKeyBytes: a text counted
// through the shared hashes, then through maps made anew from the texts
// (the index grown, a summary rebuilt by a merge), must be found again, not
// counted a second time under another hash.
TEST(Stats, KeysHashedOnceAreFoundAgainByTheirTexts) {
  const std::string longText = std::string(250, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(40, 'b');
  struct Case {
    const char* name;
    std::string address;
    std::string uri;
  } cases[] = {
      {"short texts", "10.0.0.1", "/index.html?q=1"},
      {"an address past the cut, inside a character", longText, "/x"},
      {"a path past the cut", "10.0.0.2", "/" + longText + "?q=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogEntry e = entry(200, "a.test", c.address, 10, 0.001);
    e.request.uri = c.uri;
    LogEntry other = entry(200, "b.test", "192.0.2.9", 10, 0.001);
    other.request.uri = "/other";

    Stats exact, bounded, otherBounded;
    bounded.boundAddresses(8);
    otherBounded.boundAddresses(8);
    const LineKeys keys(e);
    exact.add(e, keys);
    bounded.add(e, keys);
    otherBounded.add(other);
    // Grow the exact maps past their first index, and rebuild the
    // summaries from their texts.
    for (int i = 0; i < 40; ++i) {
      LogEntry filler =
          entry(200, "f" + std::to_string(i) + ".test", "198.51.100." + std::to_string(i), 1, 0);
      exact.add(filler);
    }
    bounded.merge(otherBounded);
    exact.add(e, LineKeys(e));
    bounded.add(e, LineKeys(e));

    ASSERT_NE(exact.topIPs.find(c.address), exact.topIPs.end());
    EXPECT_EQ(exact.topIPs.at(c.address), 2);
    EXPECT_EQ(exact.topHosts.at("a.test"), 2);
    const std::string path(requestPath(c.uri));
    for (const Stats* s : {&exact, &bounded}) {
      const auto paths = s->topPaths.top(100);
      const auto listed = std::ranges::count_if(paths, [&](const auto& p) { return p.key == path; });
      const auto it = std::ranges::find(paths, path, &SpaceSavingSummary::Entry::key);
      EXPECT_EQ(listed, 1);
      ASSERT_NE(it, paths.end());
      EXPECT_EQ(it->count, 2);
    }
    const auto addresses = bounded.topAddresses(1);
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].count, 2);
    EXPECT_EQ(addresses[0].error, 0);
    EXPECT_TRUE(std::string_view(c.address).starts_with(addresses[0].key));
    EXPECT_LE(addresses[0].key.size(), SpaceSavingSummary::kMaxKeyBytes);
    EXPECT_EQ(bounded.ipSummary->size(), 2u);  // this address and the other side's
  }
}

}  // namespace
}  // namespace brenvik::parser
