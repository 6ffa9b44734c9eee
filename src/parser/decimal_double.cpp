#include "parser/decimal_double.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

namespace brenvik::parser {

namespace {

// The digits are read eight at a time from a little-endian word.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// The x87 extended format: a 64-bit significand, its integer bit explicit,
// in the first 8 bytes.
constexpr bool kExtended = std::numeric_limits<long double>::digits == 64 &&
                           std::numeric_limits<long double>::max_exponent == 16384 && kLittleEndian;

// 10^k, exact in a double up to 10^22 (5^22 < 2^53).
constexpr int kMaxDoublePower = 22;
constexpr auto kDoublePowers = [] {
  std::array<double, kMaxDoublePower + 1> p{};
  p[0] = 1;
  for (int k = 1; k <= kMaxDoublePower; ++k) p[k] = p[k - 1] * 10;
  return p;
}();

// 10^k, exact in a 64-bit significand up to 10^27 (5^27 < 2^64).
constexpr int kMaxExtendedPower = 27;
constexpr auto kExtendedPowers = [] {
  std::array<long double, kMaxExtendedPower + 1> p{};
  p[0] = 1;
  for (int k = 1; k <= kMaxExtendedPower; ++k) p[k] = p[k - 1] * 10;
  return p;
}();

// 5^k, for the bounds of exactness above.
constexpr unsigned __int128 fivePower(int k) { return k == 0 ? 1 : 5 * fivePower(k - 1); }
static_assert(fivePower(kMaxDoublePower) < (std::uint64_t(1) << 53) &&
              fivePower(kMaxDoublePower + 1) > (std::uint64_t(1) << 53));
static_assert(fivePower(kMaxExtendedPower) <= std::numeric_limits<std::uint64_t>::max() &&
              fivePower(kMaxExtendedPower + 1) > std::numeric_limits<std::uint64_t>::max());

constexpr std::uint64_t kMaxExactMantissa = std::uint64_t(1) << 53;

// 10^k for k <= 19.
constexpr auto kIntPowers = [] {
  std::array<std::uint64_t, 20> p{};
  p[0] = 1;
  for (std::size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 10;
  return p;
}();

constexpr std::uint64_t kZeros = 0x3030303030303030;  // "00000000"

// The bytes of w that are no ASCII digit, each as its top bit: a byte's
// low 7 bits after taking '0' away, plus 0x76, reach the top bit from 10 on
// and never carry into the next byte.
std::uint64_t notDigits(std::uint64_t w) {
  const std::uint64_t x = w ^ kZeros;
  return (((x & 0x7F7F7F7F7F7F7F7F) + 0x7676767676767676) | x) & 0x8080808080808080;
}

// The value of 8 ASCII digits, the first in the lowest byte: pairs, then
// fours, then the whole, each step one multiplication.
std::uint64_t eightDigitsValue(std::uint64_t w) {
  constexpr std::uint64_t kMask = 0x000000FF000000FF;
  constexpr std::uint64_t kHigh = 100 + (std::uint64_t(1000000) << 32);
  constexpr std::uint64_t kLow = 1 + (std::uint64_t(10000) << 32);
  w -= kZeros;
  w = w * 10 + (w >> 8);
  return std::uint32_t((((w & kMask) * kHigh) + (((w >> 16) & kMask) * kLow)) >> 32);
}

std::uint64_t load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The value of the digits at [p, q), at most 19 of them, reading nothing
// before begin or past q: those in front of the last multiple of 8 one at
// a time, or, from 4 of them on and with 8 bytes before their end, from the
// word that ends there, the bytes before them taken for zeros; then the
// rest 8 at a time.
[[gnu::always_inline]] inline std::uint64_t digitsValue(const char* begin, const char* p, const char* q) {
  const std::size_t head = std::size_t(q - p) % 8;
  std::uint64_t v = 0;
  if (head >= 4 && p + head - begin >= 8) {
    const std::uint64_t kept = ~std::uint64_t(0) << (8 * (8 - head));
    v = eightDigitsValue((load(p + head - 8) & kept) | (kZeros & ~kept));
    p += head;
  }
  for (; (q - p) % 8 != 0; ++p) v = v * 10 + std::uint64_t(*p - '0');
  for (; p != q; p += 8) v = v * 100000000 + eightDigitsValue(load(p));
  return v;
}

// m / 10^k correctly rounded, m < 2^64 and k <= kMaxExtendedPower; false
// when that cannot be sure.
//
// The quotient q is first rounded to the nearest 64-bit significand, q64
// (the division is correctly rounded, both operands being exact), then q64
// to the nearest double. Rounding twice can differ from rounding q once
// only at a double's midpoint M, a value halfway between two neighbouring
// doubles: every such M needs 54 significant bits, so it is a 64-bit value
// too, with 1 and ten zeros as its 11 bits below the double's 53 (0x400).
// Rounding to the 64-bit grid is monotonic and leaves its own values alone,
// so q < M gives q64 <= M and q > M gives q64 >= M: when q64 is no
// midpoint, it lies strictly between the same two neighbouring midpoints as
// q (or at the same double) and rounds to the double that q rounds to. When
// q64 is a midpoint, q may have been just below, at, or just above it: the
// only case left undecided. Assumes round to nearest and the x87
// precision control at 64 bits (the default everywhere on x86-64; at 53 it
// rounds once, correctly, and the low bits are 0).
bool extendedQuotient(std::uint64_t m, int k, double& out) {
  if constexpr (kExtended) {
    const long double q = static_cast<long double>(m) / kExtendedPowers[std::size_t(k)];
    std::uint64_t significand;
    std::memcpy(&significand, &q, sizeof significand);
    if ((significand & 0x7FF) == 0x400) return false;
    out = static_cast<double>(q);
    return true;
  } else {
    (void)m;
    (void)k;
    (void)out;
    return false;
  }
}

// A plain decimal of 8 to 20 bytes after its sign (so at most 19 digits,
// below 2^64): digits, then a point and digits; no exponent. The text is a
// number's, so only an exponent's letter or sign can be no digit in the
// fraction.
bool plainDecimal(const char* begin, const char* end, double& out) {
  const bool negative = *begin == '-';
  const char* p = begin + negative;
  if (end - p < 8 || end - p > 20) return false;
  // The point: the first byte that is no digit.
  const char* point;
  if (const std::uint64_t others = notDigits(load(p))) {
    point = p + std::countr_zero(others) / 8;
  } else {
    const char* next = end - p >= 16 ? p + 8 : end - 8;
    const std::uint64_t more = notDigits(load(next));
    if (more == 0) return false;
    point = next + std::countr_zero(more) / 8;
  }
  if (*point != '.') return false;
  const char* fraction = point + 1;
  // No exponent: its mark would be among the last 6 bytes.
  const std::uint64_t last = notDigits(load(end - 8));
  const std::ptrdiff_t at = point - (end - 8);
  if (last != (at >= 0 ? std::uint64_t(0x80) << (8 * at) : 0)) return false;
  const std::size_t places = std::size_t(end - fraction);
  if (places == 0 || places > kMaxExtendedPower) return false;
  const std::uint64_t m =
      digitsValue(begin, p, point) * kIntPowers[places] + digitsValue(begin, fraction, end);
  double v;
  if (m <= kMaxExactMantissa && places <= kMaxDoublePower) {
    // Both exact: one division, correctly rounded.
    v = double(m) / kDoublePowers[places];
  } else if (!extendedQuotient(m, int(places), v)) {
    return false;
  }
  out = negative ? -v : v;
  return true;
}

}  // namespace

bool decimalToDouble(const char* begin, const char* end, double& out) {
  if constexpr (kLittleEndian) {
    if (plainDecimal(begin, end, out)) return true;
  }
  return std::from_chars(begin, end, out).ec == std::errc();
}

}  // namespace brenvik::parser
