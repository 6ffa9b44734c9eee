#include "parser/space_saving.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace brenvik::parser {
namespace {

// Fewer texts than counters: every count exact, ranked by count then text.
TEST(SpaceSavingSummary, ExactWhileTheTextsFit) {
  SpaceSavingSummary s(8);
  const char* stream[] = {"/b", "/a", "/c", "/a", "/b", "/a", "/d", "/b", "/e"};
  for (const char* k : stream) s.add(k);
  using E = SpaceSavingSummary::Entry;
  EXPECT_EQ(s.top(3), (std::vector<E>{{"/a", 3, 0}, {"/b", 3, 0}, {"/c", 1, 0}}));
  EXPECT_EQ(s.top(100).size(), 5u);
  EXPECT_EQ(s.total(), 9);
  EXPECT_TRUE(SpaceSavingSummary(4).top(3).empty());
}

// A scanner's stream of ever new texts around a few heavy ones, in a few
// orders: the heavy ones are listed first, in their true order, and every
// listed count brackets the true count within its error, which stays
// within total / capacity; the memory is the counters and no more.
TEST(SpaceSavingSummary, BoundsHoldUnderAScanner) {
  struct Order {
    const char* name;
    bool heavyFirst;
    bool heavyLast;
  };
  for (const Order order :
       {Order{"mixed", false, false}, Order{"heavy first", true, false}, Order{"heavy last", false, true}}) {
    SCOPED_TRACE(order.name);
    constexpr std::size_t kCapacity = 256;
    SpaceSavingSummary s(kCapacity);
    std::map<std::string, std::int64_t> truth;
    std::mt19937 rng(11);
    const auto count = [&](const std::string& k) {
      s.add(k);
      ++truth[k];
    };
    const std::vector<std::pair<std::string, int>> heavy = {
        {"/login", 9000}, {"/", 6000}, {"/api/items", 3000}};
    const auto addHeavy = [&] {
      for (const auto& [k, n] : heavy)
        for (int i = 0; i < n; ++i) count(k);
    };
    if (order.heavyFirst) addHeavy();
    for (int i = 0; i < 200000; ++i) {
      count("/scan/" + std::to_string(rng()));
      if (!order.heavyFirst && !order.heavyLast && i % 11 == 0) {
        const auto& [k, n] = heavy[std::size_t(i / 11) % 6 < 3 ? 0 : std::size_t(i / 11) % 6 < 5 ? 1 : 2];
        if (truth[k] < n) count(k);
      }
    }
    if (order.heavyLast) addHeavy();
    if (!order.heavyFirst && !order.heavyLast) {
      for (const auto& [k, n] : heavy) {
        for (std::int64_t left = n - truth[k]; left > 0; --left) count(k);
      }
    }
    EXPECT_EQ(s.size(), kCapacity);
    const std::int64_t bound = s.total() / std::int64_t(kCapacity);
    const auto top = s.top(kCapacity);
    ASSERT_GE(top.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(top[i].key, heavy[i].first) << i;
    for (const auto& e : top) {
      const std::int64_t real = truth.count(e.key) ? truth.at(e.key) : 0;
      ASSERT_LE(e.count - e.error, real) << e.key;
      ASSERT_GE(e.count, real) << e.key;
      ASSERT_LE(e.error, bound) << e.key;
    }
  }
}

// Streams that move counters between runs of equal counts in every way
// (a run that grows, splits, empties, one counter joining the run above or
// becoming its own): while the texts fit, every count is exact.
TEST(SpaceSavingSummary, RunsKeepCountsExact) {
  struct Stream {
    const char* name;
    std::vector<int> keys;  // text "/k<n>" for each n
  };
  std::vector<Stream> streams = {
      {"one text", std::vector<int>(50, 7)},
      {"alternating", {}},
      {"ascending then again", {}},
      {"skewed random", {}},
      {"staircase", {}},
  };
  for (int i = 0; i < 60; ++i) streams[1].keys.push_back(i % 2);
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 40; ++i) streams[2].keys.push_back(round == 1 ? 39 - i : i);
  std::mt19937 rng(5);
  for (int i = 0; i < 5000; ++i) streams[3].keys.push_back(int(rng() % 64) * int(rng() % 64) / 64);
  for (int k = 0; k < 30; ++k)
    for (int n = 0; n <= k; ++n) streams[4].keys.push_back(k);
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.name);
    SpaceSavingSummary s(64);
    std::map<std::string, std::int64_t> truth;
    for (std::size_t step = 0; step < stream.keys.size(); ++step) {
      const std::string key = "/k" + std::to_string(stream.keys[step]);
      s.add(key);
      ++truth[key];
      if (step % 7 != 0 && step + 1 != stream.keys.size()) continue;
      const auto top = s.top(64);
      ASSERT_EQ(top.size(), truth.size()) << step;
      for (std::size_t i = 0; i < top.size(); ++i) {
        ASSERT_EQ(top[i].count, truth[top[i].key]) << step << " " << top[i].key;
        ASSERT_EQ(top[i].error, 0);
        if (i > 0) {
          ASSERT_TRUE(top[i - 1].count > top[i].count ||
                      (top[i - 1].count == top[i].count && top[i - 1].key < top[i].key))
              << step << " " << i;
        }
      }
    }
  }
}

// Past the capacity, after every text: the counts add up to the total, each
// brackets the true count within its error, no error exceeds total /
// capacity, and the ranking is by count then text, for a top cut inside a
// run of equal counts too.
TEST(SpaceSavingSummary, InvariantsAfterEveryTakeOver) {
  for (const std::size_t capacity : {1u, 2u, 5u, 16u}) {
    SCOPED_TRACE(capacity);
    SpaceSavingSummary s(capacity);
    std::map<std::string, std::int64_t> truth;
    std::mt19937 rng{static_cast<unsigned>(capacity)};
    for (int step = 0; step < 3000; ++step) {
      // A few heavy texts among many rare ones, a third of them longer than
      // a counter holds in itself, so that counters go between short and
      // long texts.
      const unsigned r = rng() % 100;
      const unsigned rare = rng() % 500;
      const std::string key = r < 40 ? "/hot" + std::to_string(r % 3)
                              : rare % 3 == 0
                                  ? "/rare/" + std::string(40 + rare % 30, 'l') + std::to_string(rare)
                                  : "/rare" + std::to_string(rare);
      s.add(key);
      ++truth[key];
      const auto top = s.top(capacity);
      ASSERT_EQ(top.size(), std::min<std::size_t>(capacity, truth.size()));
      std::int64_t sum = 0;
      for (std::size_t i = 0; i < top.size(); ++i) {
        const auto& e = top[i];
        sum += e.count;
        ASSERT_LE(e.count - e.error, truth[e.key]) << step << " " << e.key;
        ASSERT_GE(e.count, truth[e.key]) << step << " " << e.key;
        ASSERT_LE(e.error, s.total() / std::int64_t(capacity)) << step;
        if (i > 0) {
          ASSERT_TRUE(top[i - 1].count > e.count || (top[i - 1].count == e.count && top[i - 1].key < e.key));
        }
      }
      ASSERT_EQ(sum, s.total()) << step;
      const auto two = s.top(2);
      ASSERT_EQ(two.size(), std::min<std::size_t>(2, top.size()));
      for (std::size_t i = 0; i < two.size(); ++i) {
        ASSERT_EQ(two[i], top[i]) << step;
      }
    }
  }
}

TEST(SpaceSavingSummary, RequestPathAndLongTexts) {
  struct Case {
    std::string uri;
    std::string path;
  };
  const std::string longName(300, 'a');
  const std::string accents = std::string(255, 'b') + "\xc3\xa9tail";  // é across byte 256
  const Case cases[] = {
      {"/", "/"},
      {"/a/b?x=1&y=2", "/a/b"},
      {"/a#frag", "/a"},
      {"?only=query", ""},
      {"", ""},
      {"/" + longName + "?q", "/" + longName.substr(0, 255)},
      {accents, std::string(255, 'b')},
  };
  for (const Case& c : cases) EXPECT_EQ(requestPath(c.uri), c.path) << c.uri;
  // The end found a word at a time: at each place in the first three words,
  // after bytes one bit from '?' and '#' ('>' and '"'), and with the other
  // mark later.
  for (const char mark : {'?', '#'}) {
    for (std::size_t at = 0; at < 20; ++at) {
      const std::string head = std::string(at, at % 2 ? '>' : '"');
      for (const std::string& tail :
           std::vector<std::string>{"", "x", "?y#z", "#y?z", std::string(12, 'q')}) {
        const std::string uri = head + mark + tail;
        EXPECT_EQ(requestPath(uri), head) << uri;
      }
    }
  }

  SpaceSavingSummary s(4);
  s.add(std::string(1000, 'x'));
  s.add(std::string(400, 'x'));
  ASSERT_EQ(s.top(2).size(), 1u);
  EXPECT_EQ(s.top(1)[0].key, std::string(SpaceSavingSummary::kMaxKeyBytes, 'x'));
  EXPECT_EQ(s.top(1)[0].count, 2);
}

// Two summaries merged, against the true counts of both streams: every
// listed count brackets the true one within its error, the heavy texts of
// either side are listed first in their true order, the capacity holds,
// and the merged summary goes on counting with the same bounds.
TEST(SpaceSavingSummary, MergeKeepsTheBounds) {
  struct Case {
    const char* name;
    int scanLeft, scanRight;  // distinct one-off texts on each side
  };
  for (const Case c : {Case{"both fit", 10, 10}, Case{"left full", 5000, 10}, Case{"right full", 10, 5000},
                       Case{"both full", 5000, 5000}}) {
    SCOPED_TRACE(c.name);
    constexpr std::size_t kCapacity = 128;
    SpaceSavingSummary left(kCapacity), right(kCapacity);
    std::map<std::string, std::int64_t> truth;
    std::mt19937 rng(5);
    const auto count = [&](SpaceSavingSummary& s, const std::string& k) {
      s.add(k);
      ++truth[k];
    };
    for (int i = 0; i < c.scanLeft; ++i) {
      count(left, "/l/" + std::to_string(rng()));
      if (i % 4 == 0) count(left, "/both");
      if (i % 5 == 0) count(left, "/left");
    }
    for (int i = 0; i < c.scanRight; ++i) {
      count(right, "/r/" + std::to_string(rng()));
      if (i % 4 == 0) count(right, "/both");
      if (i % 7 == 0) count(right, "/right");
    }
    for (int i = 0; i < 300; ++i) count(i % 2 ? left : right, "/heavy");
    left.merge(right);
    EXPECT_LE(left.size(), kCapacity);
    std::int64_t total = 0;
    for (const auto& [k, n] : truth) total += n;
    EXPECT_EQ(left.total(), total);
    const auto check = [&] {
      for (const SpaceSavingSummary::Entry& e : left.top(kCapacity)) {
        EXPECT_LE(e.count - e.error, truth[e.key]) << e.key;
        EXPECT_GE(e.count, truth[e.key]) << e.key;
      }
    };
    check();
    const auto top = left.top(2);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].key, truth["/both"] > truth["/heavy"] ? "/both" : "/heavy");
    if (c.scanLeft == 10 && c.scanRight == 10) {
      for (const SpaceSavingSummary::Entry& e : left.top(kCapacity)) EXPECT_EQ(e.error, 0) << e.key;
    }
    for (int i = 0; i < 3000; ++i) count(left, "/after/" + std::to_string(i % 500));
    check();
  }
}

// Exact counts as a summary: all of them with no error while they fit;
// past the capacity the largest, so what is left out is below the smallest
// kept, and a merge with them keeps the bounds; texts that agree once cut
// count together.
TEST(SpaceSavingSummary, OfExactCounts) {
  using E = SpaceSavingSummary::Entry;
  const std::map<std::string, std::int64_t> counts = {{"a", 5}, {"b", 9}, {"c", 1}, {"d", 5}, {"e", 0}};
  const SpaceSavingSummary fits = SpaceSavingSummary::ofCounts(8, counts);
  EXPECT_EQ(fits.top(8), (std::vector<E>{{"b", 9, 0}, {"a", 5, 0}, {"d", 5, 0}, {"c", 1, 0}}));
  EXPECT_EQ(fits.total(), 20);

  SpaceSavingSummary cut = SpaceSavingSummary::ofCounts(2, counts);
  EXPECT_EQ(cut.top(8), (std::vector<E>{{"b", 9, 0}, {"a", 5, 0}}));
  EXPECT_EQ(cut.total(), 20);
  // "d" (5) was left out: merged with a side that lists it, its count may
  // be up to the smallest kept higher, never lower than the truth.
  SpaceSavingSummary other(2);
  other.add("d");
  cut.merge(other);
  std::map<std::string, std::int64_t> truth = counts;
  truth["d"] += 1;
  for (const E& e : cut.top(8)) {
    EXPECT_LE(e.count - e.error, truth[e.key]) << e.key;
    EXPECT_GE(e.count, truth[e.key]) << e.key;
  }
  cut.add("b");
  EXPECT_EQ(cut.top(1), (std::vector<E>{{"b", 10, 0}}));

  const std::string longer(SpaceSavingSummary::kMaxKeyBytes + 10, 'x');
  const std::map<std::string, std::int64_t> same = {{longer, 2}, {longer + "y", 3}};
  EXPECT_EQ(SpaceSavingSummary::ofCounts(4, same).top(4),
            (std::vector<E>{{std::string(SpaceSavingSummary::kMaxKeyBytes, 'x'), 5, 0}}));
  EXPECT_TRUE(SpaceSavingSummary::ofCounts(4, std::map<std::string, std::int64_t>{}).top(4).empty());
}

}  // namespace
}  // namespace brenvik::parser
