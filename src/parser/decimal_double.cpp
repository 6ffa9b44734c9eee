#include "parser/decimal_double.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "parser/digit_word.h"

namespace brenvik::parser {

namespace {

// The digits are read eight at a time from a little-endian word.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// 10^k, exact in a double up to 10^22 (5^22 < 2^53).
constexpr int kMaxDoublePower = 22;
constexpr auto kDoublePowers = [] {
  std::array<double, kMaxDoublePower + 1> p{};
  p[0] = 1;
  for (int k = 1; k <= kMaxDoublePower; ++k) p[k] = p[k - 1] * 10;
  return p;
}();

// 5^k, for the bound of exactness above.
constexpr unsigned __int128 fivePower(int k) { return k == 0 ? 1 : 5 * fivePower(k - 1); }
static_assert(fivePower(kMaxDoublePower) < (std::uint64_t(1) << 53) &&
              fivePower(kMaxDoublePower + 1) > (std::uint64_t(1) << 53));

constexpr std::uint64_t kMaxExactMantissa = std::uint64_t(1) << 53;

// 10^k for k <= 19.
constexpr auto kIntPowers = [] {
  std::array<std::uint64_t, 20> p{};
  p[0] = 1;
  for (std::size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 10;
  return p;
}();

// The value of 8 ASCII digits, the first in the lowest byte: pairs, then
// fours, then the whole, each step one multiplication.
std::uint64_t eightDigitsValue(std::uint64_t w) {
  constexpr std::uint64_t kMask = 0x000000FF000000FF;
  constexpr std::uint64_t kHigh = 100 + (std::uint64_t(1000000) << 32);
  constexpr std::uint64_t kLow = 1 + (std::uint64_t(10000) << 32);
  w -= kZeroDigits;
  w = w * 10 + (w >> 8);
  return std::uint32_t((((w & kMask) * kHigh) + (((w >> 16) & kMask) * kLow)) >> 32);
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
    v = eightDigitsValue((loadWord(p + head - 8) & kept) | (kZeroDigits & ~kept));
    p += head;
  }
  for (; (q - p) % 8 != 0; ++p) v = v * 10 + std::uint64_t(*p - '0');
  for (; p != q; p += 8) v = v * 100000000 + eightDigitsValue(loadWord(p));
  return v;
}

// 5^k for k <= kMaxDoublePower, exact: below 2^53.
constexpr auto kFivePowers = [] {
  std::array<std::uint64_t, kMaxDoublePower + 1> p{};
  p[0] = 1;
  for (std::size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 5;
  return p;
}();

// m / 10^k correctly rounded, 2^53 < m < 2^64 and k <= kMaxDoublePower;
// false in the rare case it leaves undecided.
//
// d = double(m) / 10^k rounds twice (m to 53 bits, then the quotient), so
// it is not always the double nearest q = m / 10^k. The second rounding is
// off by at most half a unit in d's last place (u), the first moves the
// quotient by at most 2^-53 q: u / 2 at the low end of d's binade, under u
// at its top. So |d - q| < 1.5 u, and the nearest double is d or one of
// its neighbours (for d above the binade's first double, q lies within
// about u of d, so not below the binade where the units halve). Which, the
// midpoints between d and its neighbours tell, d being Q * 2^E with
// 2^52 <= Q < 2^53: (2Q - 1) * 2^(E-1) and (2Q + 1) * 2^(E-1). q lies above
// the upper one when m > (2Q + 1) * 5^k * 2^(E-1+k), an exact comparison of
// integers below 2^107 whichever side takes the power of two; a tie goes
// to the even one. Left undecided: d a power of two, whose lower neighbour
// is nearer.
bool checkedQuotient(std::uint64_t m, std::size_t k, double& out) {
  using U128 = unsigned __int128;
  const double d = double(m) / kDoublePowers[k];
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const std::uint64_t q = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
  if (q == std::uint64_t(1) << 52) return false;
  // The two sides of "q against the midpoint (2Q + c) * 2^(E-1)", c = +-1.
  const int shift = int(bits >> 52) - 1075 - 1 + int(k);  // E - 1 + k
  const U128 five = kFivePowers[k];
  const auto compare = [&](std::uint64_t odd) {
    U128 left = m, right = U128(odd) * five;
    if (shift >= 0)
      right <<= shift;
    else
      left <<= -shift;
    return left < right ? -1 : left > right ? 1 : 0;
  };
  const int above = compare(2 * q + 1);
  if (above > 0 || (above == 0 && (q & 1) != 0)) {
    bits += 1;
  } else {
    const int below = compare(2 * q - 1);
    if (below < 0 || (below == 0 && (q & 1) != 0)) bits -= 1;
  }
  std::memcpy(&out, &bits, sizeof out);
  return true;
}

// A plain decimal of 8 to 20 bytes after its sign (so at most 19 digits,
// below 2^64): digits, then a point and digits; no exponent.
bool plainDecimal(const char* begin, const char* end, double& out) {
  const bool negative = begin != end && *begin == '-';
  const char* p = begin + negative;
  if (end - p < 8 || end - p > 20) return false;
  // The point: the first byte that is no digit.
  const char* point;
  if (const std::uint64_t others = notDigits(loadWord(p))) {
    point = p + std::countr_zero(others) / 8;
  } else {
    const char* next = end - p >= 16 ? p + 8 : end - 8;
    const std::uint64_t more = notDigits(loadWord(next));
    if (more == 0) return false;
    point = next + std::countr_zero(more) / 8;
  }
  if (*point != '.') return false;
  const char* fraction = point + 1;
  // Digits only after the point (no exponent): the last 8 bytes have none
  // but the point, and the words from the point on cover the fraction
  // before them.
  const std::uint64_t last = notDigits(loadWord(end - 8));
  const std::ptrdiff_t at = point - (end - 8);
  if (last != (at >= 0 ? std::uint64_t(0x80) << (8 * at) : 0)) return false;
  const std::size_t places = std::size_t(end - fraction);
  if (places > 8 &&
      (notDigits(loadWord(fraction)) | (places > 16 ? notDigits(loadWord(fraction + 8)) : 0)) != 0)
    return false;
  if (places == 0 || places > kMaxDoublePower) return false;
  const std::uint64_t m =
      digitsValue(begin, p, point) * kIntPowers[places] + digitsValue(begin, fraction, end);
  double v;
  if (m <= kMaxExactMantissa && places <= kMaxDoublePower) {
    // Both exact: one division, correctly rounded.
    v = double(m) / kDoublePowers[places];
  } else if (!checkedQuotient(m, places, v)) {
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
