#include "parser/duration_histogram.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "parser/number_text.h"

namespace brenvik::parser {

namespace {

using Bounds = std::array<double, DurationHistogram::kBuckets>;

// b[k], the bound between buckets k and k + 1, in microseconds. Made at
// compile time by the same correctly rounded multiplications as at run
// time (and in the history job's awk), with no guard to test on each use.
constexpr Bounds makeBounds() {
  Bounds b{};
  b[0] = 1;
  for (std::size_t k = 1; k < b.size(); ++k) b[k] = b[k - 1] * DurationHistogram::kGrowth;
  return b;
}
constexpr Bounds kBounds = makeBounds();

double bound(int k) { return kBounds[static_cast<std::size_t>(k)]; }

// The bucket of microseconds d >= 1 from a table of cells: a cell is one
// 64th of an octave (the double's exponent and its top six mantissa bits,
// micros 1 to 2^32), narrower than any bucket (1/64 < 2% of its lower
// bound), so at most one bound falls inside it. Each cell holds the bucket of
// its lowest value and, when a bound falls inside, that bound's remaining 46
// mantissa bits: a duration at or above them is in the next bucket. So the
// lookup is a shift, one load and one integer compare, and it agrees with the
// bounds table (and the history job) at every bound.
constexpr int kCellBits = 6;
constexpr int kRestBits = 52 - kCellBits;
constexpr std::uint64_t kRestMask = (std::uint64_t(1) << kRestBits) - 1;
constexpr std::uint64_t kNoBound = std::uint64_t(1) << kRestBits;       // above every rest
constexpr std::uint64_t kFirstCell = std::uint64_t(1023) << kCellBits;  // the cell of 1.0
constexpr std::size_t kCells = std::size_t(32) << kCellBits;            // micros below 2^32
static_assert(kBounds[DurationHistogram::kLastIndex - 1] < 4294967296.0);

// The bucket of d >= 1 by the table alone: how many of b[0..kLastIndex-1] are at most d.
constexpr int countBoundsUpTo(double d) {
  int lo = 0, hi = DurationHistogram::kLastIndex;  // the answer is in [lo, hi]
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (kBounds[static_cast<std::size_t>(mid)] <= d) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

using Cells = std::array<std::uint64_t, kCells>;

// Per cell: its lowest value's bucket above the rest bits, and the rest bits
// of the next bound when it lies in the cell (else kNoBound).
constexpr Cells makeCells() {
  Cells cells{};
  for (std::size_t c = 0; c < kCells; ++c) {
    const std::uint64_t first = (kFirstCell + c) << kRestBits;
    const int index = countBoundsUpTo(std::bit_cast<double>(first));
    std::uint64_t rest = kNoBound;
    if (index < DurationHistogram::kLastIndex) {
      const auto next = std::bit_cast<std::uint64_t>(kBounds[static_cast<std::size_t>(index)]);
      if ((next >> kRestBits) == (first >> kRestBits)) rest = next & kRestMask;
    }
    cells[c] = (std::uint64_t(index) << (kRestBits + 1)) | rest;
  }
  return cells;
}
constexpr Cells kCellTable = makeCells();

}  // namespace

int DurationHistogram::indexOf(double seconds) {
  const double micros = seconds * 1e6;
  if (!(micros >= 1)) return 0;  // NaN too
  const auto bits = std::bit_cast<std::uint64_t>(micros);
  const std::uint64_t cell = (bits >> kRestBits) - kFirstCell;
  if (cell >= kCells) return kLastIndex;  // 2^32 µs and up, infinity too
  const std::uint64_t entry = kCellTable[cell];
  return static_cast<int>(entry >> (kRestBits + 1)) +
         static_cast<int>((bits & kRestMask) >= (entry & (kNoBound * 2 - 1)));
}

double DurationHistogram::lowerBoundMicros(int index) { return index < 1 ? 0 : bound(index - 1); }

double DurationHistogram::valueMs(int index) {
  if (index < 1) return 0;
  return lowerBoundMicros(index) * (2 * kGrowth / (1 + kGrowth)) / 1000;
}

void DurationHistogram::addCount(int index, std::int64_t n) {
  if (index < 0 || index > kLastIndex) return;
  auto& c = counts_[static_cast<std::size_t>(index)];
  c = addSaturating(c, n);
}

void DurationHistogram::merge(const DurationHistogram& other) {
  for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] = addSaturating(counts_[i], other.counts_[i]);
}

std::int64_t DurationHistogram::count() const {
  std::int64_t n = 0;
  for (const std::int64_t c : counts_) n = addSaturating(n, c);
  return n;
}

double DurationHistogram::percentileMs(double p) const {
  const std::int64_t n = count();
  if (n == 0) return 0;
  const double wanted = std::ceil(std::clamp(p, 0.0, 1.0) * static_cast<double>(n));
  const std::int64_t rank = std::max<std::int64_t>(1, static_cast<std::int64_t>(wanted));
  std::int64_t seen = 0;
  for (int i = 0; i < kBuckets; ++i) {
    seen = addSaturating(seen, at(i));
    if (seen >= rank) return valueMs(i);
  }
  return valueMs(kLastIndex);
}

double DurationHistogram::maxMs() const {
  for (int i = kLastIndex; i >= 0; --i) {
    if (at(i) > 0) return valueMs(i);
  }
  return 0;
}

}  // namespace brenvik::parser
