#include "parser/duration_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "parser/stats.h"

namespace brenvik::parser {
namespace {

// The exact percentile the histogram estimates: the ceil(p·n)-th smallest.
double exactMs(std::vector<double> seconds, double p) {
  std::sort(seconds.begin(), seconds.end());
  const auto n = static_cast<double>(seconds.size());
  const auto rank = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(p * n - 1e-9)));
  return seconds[rank - 1] * 1000;
}

// Every bucket is [b, 1.02·b) with b from repeated multiplication; a
// duration lands in the one that holds it, also a rounding step either
// side of a bound; below 1 µs (and nonsense) is bucket 0, beyond the
// last bound the last bucket.
TEST(DurationHistogram, BucketsHoldTheirDurations) {
  EXPECT_EQ(DurationHistogram::lowerBoundMicros(1), 1.0);
  for (int i = 2; i <= DurationHistogram::kLastIndex; ++i) {
    const double lower = DurationHistogram::lowerBoundMicros(i);
    ASSERT_EQ(lower, DurationHistogram::lowerBoundMicros(i - 1) * 1.02) << i;
    ASSERT_NEAR(lower / std::pow(1.02, i - 1), 1, 1e-12) << i;
    for (const double us : {std::nextafter(lower, 0.0), lower, std::nextafter(lower, 1e300)}) {
      // Seconds back to microseconds may round by a step: the index
      // follows the microseconds the histogram sees.
      const double seconds = us / 1e6;
      EXPECT_EQ(DurationHistogram::indexOf(seconds), seconds * 1e6 < lower ? i - 1 : i) << i << " " << us;
    }
  }
  EXPECT_NEAR(DurationHistogram::lowerBoundMicros(DurationHistogram::kLastIndex) / 3.6e9, 1, 0.01);
  struct Case {
    double seconds;
    int index;
  };
  const Case cases[] = {
      {0, 0},
      {-1, 0},
      {0.00000099, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {0.000001, 1},
      {0.00000102, 2},
      {3600, DurationHistogram::kLastIndex},
      {1e9, DurationHistogram::kLastIndex},
      {std::numeric_limits<double>::infinity(), DurationHistogram::kLastIndex},
  };
  for (const Case& c : cases) EXPECT_EQ(DurationHistogram::indexOf(c.seconds), c.index) << c.seconds;
}

// The bucket the bounds alone give: how many of b[0..1111] are at most the
// microseconds (0 below 1 µs). indexOf must agree with it everywhere, also
// where its shortcut changes step: at every power of two and every 64th of
// an octave (and a rounding step either side), and at durations drawn over
// the whole range and around the last bound.
TEST(DurationHistogram, IndexAgreesWithTheBoundsEverywhere) {
  std::vector<double> bounds;
  for (int i = 1; i <= DurationHistogram::kLastIndex; ++i)
    bounds.push_back(DurationHistogram::lowerBoundMicros(i));
  const auto expected = [&](double seconds) {
    const double us = seconds * 1e6;
    if (!(us >= 1)) return 0;
    return static_cast<int>(std::upper_bound(bounds.begin(), bounds.end(), us) - bounds.begin());
  };
  std::vector<double> micros;
  for (int e = 0; e <= 33; ++e) {
    for (int k = 0; k < 64; ++k) {
      const double edge = std::ldexp(1 + k / 64.0, e);
      micros.insert(micros.end(), {std::nextafter(edge, 0.0), edge, std::nextafter(edge, 1e300)});
    }
  }
  const double last = DurationHistogram::lowerBoundMicros(DurationHistogram::kLastIndex);
  micros.insert(micros.end(), {std::nextafter(last, 0.0), last, std::nextafter(last, 1e300), 4294967295.0,
                               4294967296.0, std::numeric_limits<double>::max()});
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> exponent(-1, 34);
  for (int i = 0; i < 200000; ++i) micros.push_back(std::exp2(exponent(rng)));
  for (const double us : micros) {
    const double seconds = us / 1e6;
    ASSERT_EQ(DurationHistogram::indexOf(seconds), expected(seconds)) << us;
  }
}

// p50, p90, p99 and max are within 1% of the exact ones of the same
// durations, over spreads a server shows: even, a narrow peak, a long tail,
// a few values, one value.
TEST(DurationHistogram, PercentilesWithinOnePercentOfExact) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0, 1);
  std::lognormal_distribution<double> tail(std::log(0.003), 1.5);
  std::normal_distribution<double> peak(0.0125, 0.0004);
  struct Spread {
    const char* name;
    std::size_t n;
    std::function<double()> draw;
  };
  const Spread spreads[] = {
      {"log-even 1us..1h", 20000, [&] { return 1e-6 * std::pow(3.6e9, unit(rng)); }},
      {"narrow peak", 20000, [&] { return std::max(1e-6, peak(rng)); }},
      {"long tail", 50000, [&] { return std::clamp(tail(rng), 1e-6, 3500.0); }},
      {"three values", 3, [&] { return 0.001 + unit(rng); }},
      {"one value", 1, [] { return 0.0421; }},
  };
  for (const Spread& s : spreads) {
    SCOPED_TRACE(s.name);
    DurationHistogram h;
    std::vector<double> seconds;
    for (std::size_t i = 0; i < s.n; ++i) {
      seconds.push_back(s.draw());
      h.add(seconds.back());
    }
    EXPECT_EQ(h.count(), static_cast<std::int64_t>(s.n));
    for (const double p : {0.5, 0.9, 0.99, 1.0}) {
      const double exact = exactMs(seconds, p);
      const double got = p == 1.0 ? h.maxMs() : h.percentileMs(p);
      EXPECT_LE(std::abs(got - exact), exact * 0.01) << "p" << p << " exact " << exact << " got " << got;
    }
  }
  EXPECT_EQ(DurationHistogram().percentileMs(0.5), 0);
  EXPECT_EQ(DurationHistogram().maxMs(), 0);
}

// Merging adds counts: two halves merged give what one histogram of all
// gives; counts that would pass the 64-bit limit stop at it; an index out
// of range is not counted.
TEST(DurationHistogram, MergeAddsCounts) {
  DurationHistogram all, a, b;
  for (int i = 1; i <= 1000; ++i) {
    const double d = 0.0001 * i;
    all.add(d);
    (i % 3 ? a : b).add(d);
  }
  a.merge(b);
  for (int i = 0; i < DurationHistogram::kBuckets; ++i) ASSERT_EQ(a.at(i), all.at(i)) << i;
  EXPECT_EQ(a.percentileMs(0.99), all.percentileMs(0.99));

  DurationHistogram big;
  big.addCount(5, std::numeric_limits<std::int64_t>::max());
  big.addCount(5, 10);
  big.addCount(-1, 3);
  big.addCount(DurationHistogram::kBuckets, 3);
  EXPECT_EQ(big.at(5), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(big.count(), std::numeric_limits<std::int64_t>::max());
}

// Stats keeps every duration, and the 5xx answers' apart.
TEST(DurationHistogram, StatsCountsAllAndTheFiveHundreds) {
  Stats s;
  LogEntry e;
  e.request.host = "a.test";
  for (int i = 1; i <= 100; ++i) {
    e.status = i > 95 ? 503 : (i > 90 ? 404 : 200);
    e.duration = i > 95 ? 2.0 : 0.001 * i;
    s.add(e);
  }
  EXPECT_EQ(s.durations.count(), 100);
  EXPECT_EQ(s.durations5xx.count(), 5);
  EXPECT_NEAR(s.durations5xx.percentileMs(0.99), 2000, 20);
  EXPECT_NEAR(s.durations.percentileMs(0.5), 50, 0.5);
}

}  // namespace
}  // namespace brenvik::parser
