#include "parser/status_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

namespace brenvik::parser {
namespace {

// Runs of codes against a std::map: codes found through the table, codes
// outside it (negative, 1000 and up), and more distinct codes than the
// table has places for, whose later ones are found through the hash index
// (as a crafted log's many codes outside the table are).
TEST(StatusCounts, CountsAsAMapDoes) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> codes;
  };
  std::vector<Case> cases = {
      {"usual codes", {200, 200, 404, 301, 200, 500, 0, 999}},
      {"outside the table", {-1, 1000, 200, -1, 1000, INT64_MIN, INT64_MAX, 999, 1000}},
  };
  // 300 distinct codes below 1000, each seen a few times in a shuffled
  // order, and the first of them again at the end.
  Case many{"more codes than table places", {}};
  for (std::int64_t code = 0; code < 300; ++code) {
    for (int k = 0; k < 1 + code % 3; ++k) many.codes.push_back(code * 3);
  }
  std::shuffle(many.codes.begin(), many.codes.end(), std::mt19937(7));
  many.codes.push_back(many.codes.front());
  cases.push_back(many);
  // A crafted log's: thousands of codes outside the table, mixed with
  // usual ones.
  Case crafted{"many codes outside the table", {}};
  for (std::int64_t code = 0; code < 5000; ++code) {
    crafted.codes.push_back(1000 + code * 7);
    crafted.codes.push_back(code % 2 ? 200 : -code);
  }
  std::shuffle(crafted.codes.begin(), crafted.codes.end(), std::mt19937(11));
  cases.push_back(crafted);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusCounts counts;
    std::map<std::int64_t, std::int64_t> want;
    std::vector<std::int64_t> firstSeen;
    for (const std::int64_t code : c.codes) {
      if (!want.contains(code)) firstSeen.push_back(code);
      ++counts[code];
      ++want[code];
    }
    ASSERT_EQ(counts.size(), want.size());
    for (const auto& [code, n] : want) {
      ASSERT_TRUE(counts.contains(code)) << code;
      EXPECT_EQ(counts.at(code), n) << code;
    }
    std::vector<std::int64_t> order;
    for (const auto& [code, n] : counts) order.push_back(code);
    EXPECT_EQ(order, firstSeen);
    EXPECT_FALSE(counts.contains(1));
    EXPECT_THROW(counts.at(1), std::out_of_range);
    EXPECT_FALSE(counts.contains(-5));
  }
}

TEST(StatusCounts, EqualInAnyOrder) {
  const StatusCounts a{{200, 3}, {404, 1}, {1200, 2}};
  const StatusCounts b{{1200, 2}, {404, 1}, {200, 3}};
  EXPECT_EQ(a, b);
  EXPECT_NE(a, (StatusCounts{{200, 3}, {404, 1}}));
  EXPECT_NE(a, (StatusCounts{{200, 3}, {404, 2}, {1200, 2}}));
  EXPECT_NE(a, (StatusCounts{{200, 3}, {405, 1}, {1200, 2}}));
  // A code named twice keeps its first count, as a map's list does.
  EXPECT_EQ((StatusCounts{{200, 1}, {200, 5}}).at(200), 1);
}

}  // namespace
}  // namespace brenvik::parser
