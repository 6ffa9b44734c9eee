#pragma once

#include <array>
#include <cstdint>

namespace brenvik::parser {

// Response times counted in log-spaced buckets: fixed memory, merged by
// adding counts, each bucket's value within 1% of every duration in it.
//
// The scheme (the history job finds the same index in awk, so the two
// must agree at every bound):
//   d = the duration in microseconds
//   b[0] = 1, b[k] = b[k-1] · 1.02 (repeated double multiplication, within
//          1e-13 of 1.02^k; both sides make the same table)
//   index 0            d < 1 µs (zero and nonsense included)
//   index i in 1..1112 b[i-1] <= d < b[i]
//   index 1112         also everything longer (b[1112] µs is 1.017 h)
// A bucket's value is 2·1.02/2.02 of its lower bound: no more than 1%
// (0.99%) from any duration in [b, 1.02·b).
class DurationHistogram {
 public:
  static constexpr int kBuckets = 1113;
  static constexpr int kLastIndex = kBuckets - 1;
  static constexpr double kGrowth = 1.02;

  // The bucket of a duration in seconds.
  static int indexOf(double seconds);
  // The lower bound of bucket i >= 1 in microseconds: b[i-1].
  static double lowerBoundMicros(int index);
  // The value a bucket stands for, in milliseconds (0 for index 0).
  static double valueMs(int index);

  void add(double seconds) { addAt(indexOf(seconds)); }
  // One duration in bucket i (indexOf's), and that bucket asked into the
  // cache ahead of it.
  void addAt(int index) { ++counts_[static_cast<std::size_t>(index)]; }
  void prefetch(int index) const { __builtin_prefetch(&counts_[static_cast<std::size_t>(index)]); }
  // Adds n to bucket i; an index outside 0..kLastIndex is ignored.
  void addCount(int index, std::int64_t n);
  void merge(const DurationHistogram& other);

  // The durations counted (a sum over the buckets).
  std::int64_t count() const;
  std::int64_t at(int index) const { return counts_[static_cast<std::size_t>(index)]; }

  // The value of the bucket holding the ceil(p·n)-th smallest duration
  // (at least the first), in milliseconds; 0 when empty. p in (0, 1].
  double percentileMs(double p) const;
  // The value of the highest non-empty bucket; 0 when empty.
  double maxMs() const;

 private:
  std::array<std::int64_t, kBuckets> counts_{};
};

}  // namespace brenvik::parser
