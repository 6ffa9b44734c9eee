#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "parser/stats.h"

namespace brenvik::parser {
namespace {

// The flat count map against the standard map over many random counts,
// with short (in-place) and long keys, through growth after growth.
TEST(CountMap, AgreesWithTheStandardMap) {
  std::mt19937_64 random(1);
  CountMap m;
  std::unordered_map<std::string, std::int64_t> want;
  for (int i = 0; i < 200000; ++i) {
    const std::string k = std::to_string(random() % 30000) + (i % 3 != 0 ? "x" : "a-long-key-beyond-sso");
    if (i % 2 != 0) {
      ++m[k];
      want[k] += 1;
    } else {
      auto [it, inserted] = m.emplace(k, 5);
      if (!inserted) it->second += 5;
      want[k] += 5;
    }
  }
  ASSERT_EQ(m.size(), want.size());
  for (const auto& [k, v] : want) {
    ASSERT_TRUE(m.contains(k)) << k;
    EXPECT_EQ(m.at(k), v) << k;
  }
  std::size_t seen = 0;
  for (const auto& [k, v] : m) {
    ++seen;
    EXPECT_EQ(want.at(k), v) << k;
  }
  EXPECT_EQ(seen, want.size());
}

TEST(CountMap, CopiesCompareAndMissingKeys) {
  CountMap m = {{"a.test", 1}, {"b.test", 2}};
  CountMap copy = m;
  EXPECT_EQ(copy, m);
  ++copy["c.test"];
  EXPECT_FALSE(copy == m);
  EXPECT_EQ(m.find("nope"), m.end());
  EXPECT_EQ(m.count("a.test"), 1u);
  EXPECT_THROW((void)m.at("nope"), std::out_of_range);

  CountMap moved = std::move(copy);
  EXPECT_EQ(moved.size(), 3u);
  CountMap empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.begin(), empty.end());
  m = {{"z", 3}};
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at("z"), 3);
}

}  // namespace
}  // namespace brenvik::parser
