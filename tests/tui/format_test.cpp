/*
 * Pins the exact text the formatters give for byte counts, latencies, grouped integers and
 * durations, and the order and cut of a ranked count map. The table cases sit where unit,
 * precision, sign or integer range changes, so a changed rounding rule shows up as a different
 * string.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "tui/views.h"

namespace brenvik::tui {
namespace {

using namespace std::chrono_literals;

TEST(FormatTest, FormatBytesBoundaries) {
  struct Case {
    std::int64_t bytes;
    const char* want;
  };
  // The unit is chosen from the raw count, before rounding: 1048575 is 1023.999 KB, so it prints
  // as 1024.00 KB, not 1.00 MB. Negative counts stay in bytes at any size.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {-5, "-5 B"},
      {-2048, "-2048 B"},
      {std::numeric_limits<std::int64_t>::max(), "8589934592.00 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatBytes(c.bytes), c.want) << c.bytes;
}

TEST(FormatTest, FormatLatencyKeepsThreeDigits) {
  struct Case {
    double ms;
    const char* want;
  };
  const Case cases[] = {
      {0, "0.00ms"},   {0.4249, "0.42ms"},  {9.994, "9.99ms"}, {12.46, "12.5ms"},   {999.94, "999.9ms"},
      {1250, "1.25s"}, {3.6e6, "3600.00s"}, {-1, "-"},         {std::nan(""), "-"}, {INFINITY, "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatLatency(c.ms), c.want) << c.ms;
}

TEST(FormatTest, FormatCommaGroupsInThrees) {
  struct Case {
    std::int64_t n;
    const char* want;
  };
  // The minimum has no positive counterpart in 64 bits, so negating it as a signed value before
  // grouping would overflow.
  const Case cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {123456, "123,456"},
      {1234567, "1,234,567"},
      {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
      {-123, "-123"},  // the sign stands apart from the groups
      {-1234, "-1,234"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatComma(c.n), c.want) << c.n;
}

TEST(FormatTest, FormatDurationRoundsHalvesAwayFromZero) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  // Rounding comes before the split into units, so 59.5s becomes 60s and carries to 1m0s. Hours
  // never carry into days.
  const Case cases[] = {
      {0s, "0s"},
      {400ms, "0s"},
      {500ms, "1s"},
      {45s, "45s"},
      {59400ms, "59s"},
      {59500ms, "1m0s"},
      {125s, "2m5s"},
      {120s, "2m0s"},
      {3600s, "1h0m0s"},
      {3726s, "1h2m6s"},
      {26h + 3min + 7s, "26h3m7s"},
      {-1500ms, "-2s"},
      {std::chrono::nanoseconds::min(), "-2562047h47m17s"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDuration(c.d), c.want) << c.d.count();
}

TEST(FormatTest, TopNRanksByCountThenName) {
  // Seven keys tie at 1 for the five places left after a, b and c, so y and z drop out by name.
  parser::CountMap counts = {{"b", 5}, {"a", 5}, {"c", 3}, {"z", 1}, {"y", 1},
                             {"x", 1}, {"w", 1}, {"v", 1}, {"u", 1}, {"t", 1}};
  const std::vector<RankedCount> top = topN(counts, 8);
  std::vector<std::string> keys;
  for (const RankedCount& e : top) keys.push_back(e.key + "=" + std::to_string(e.count));
  EXPECT_EQ(keys, (std::vector<std::string>{"a=5", "b=5", "c=3", "t=1", "u=1", "v=1", "w=1", "x=1"}));
  EXPECT_EQ(topN(counts, 100).size(), 10u);
  EXPECT_TRUE(topN(counts, 0).empty());
  EXPECT_TRUE(topN({}, 8).empty());
}

}  // namespace
}  // namespace brenvik::tui
