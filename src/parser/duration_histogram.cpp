#include "parser/duration_histogram.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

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

}  // namespace

// log2(x) for x >= 1 within 0.005: the exponent's bits and a quadratic in
// the mantissa (no call into libm on the per-line path).
static double approximateLog2(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const auto exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;  // the mantissa in [1, 2)
  double m;
  std::memcpy(&m, &bits, sizeof m);
  return exponent + (-0.34484843 * m + 2.02466578) * m - 1.67487759;
}

int DurationHistogram::indexOf(double seconds) {
  const double micros = seconds * 1e6;
  if (!(micros >= 1)) return 0;  // NaN too
  if (micros >= bound(kLastIndex - 1)) return kLastIndex;
  // The estimate is the bucket or one beside it; the table decides, so the
  // index is that of the first bound above.
  constexpr double kStepsPerOctave = 35.00278878;  // 1 / log2(1.02)
  int i = std::clamp(static_cast<int>(approximateLog2(micros) * kStepsPerOctave) + 1, 1, kLastIndex - 1);
  // One step each way without a branch (the estimate is off by at most one,
  // which way is a coin toss for the branch predictor; i stays in 1 ..
  // kLastIndex - 1 because bound(kLastIndex - 1) > micros >= bound(0)),
  // then the loops, which find nothing left to do.
  i += static_cast<int>(bound(i) <= micros);
  i -= static_cast<int>(bound(i - 1) > micros);
  while (i < kLastIndex - 1 && bound(i) <= micros) ++i;
  while (i > 1 && bound(i - 1) > micros) --i;
  return i;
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
