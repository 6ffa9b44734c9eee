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
// with short and long keys (their records of one and of several words),
// through growth after growth of the index and of the arena.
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
    EXPECT_EQ(want.at(std::string(k)), v) << k;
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

// Keys that differ only where a record's word boundary, the tag or the
// length would hide it: the empty key, embedded zero bytes, one key a
// prefix of another, keys of exactly one word; iteration in first-seen
// order, and counts that stay with their keys through the index's growth.
TEST(CountMap, KeysThatLookAlike) {
  const std::string keys[] = {
      "",        std::string("a\0b", 3), std::string("a\0c", 3), "a", "abcdefgh", "abcdefghi",
      "abcdefg", std::string(300, 'x'),  std::string(301, 'x')};
  CountMap m;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < std::size(keys); ++i) m[keys[i]] += std::int64_t(i + 1);
    // Enough other keys to grow the index between the rounds.
    for (int j = 0; j < 100; ++j) ++m["filler-" + std::to_string(round) + "-" + std::to_string(j)];
  }
  ASSERT_EQ(m.size(), std::size(keys) + 300);
  for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(m.at(keys[i]), 3 * std::int64_t(i + 1)) << i;
  EXPECT_FALSE(m.contains("ab"));
  EXPECT_FALSE(m.contains(std::string(302, 'x')));
  auto it = m.begin();
  for (const std::string& k : keys) {
    ASSERT_NE(it, m.end());
    EXPECT_EQ((*it).first, k);
    ++it;
  }
  EXPECT_EQ((*it).first, "filler-0-0");
}

}  // namespace
}  // namespace brenvik::parser
