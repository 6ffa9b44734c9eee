/*
 * Reads numbers out of text and adds them without wrapping; no function here keeps state. Both
 * readers walk the text themselves to settle whether it is a number at all. The integer reader
 * also builds the value and pins it to the nearest limit on overflow, while the float reader
 * leaves conversion to std::from_chars and uses what its walk noted to tell too large from too
 * small.
 */
#include "parser/number_text.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace brenvik::parser {

namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<IntRead> readInt64(std::string_view text) {
  bool negative = false;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  // The negative side reaches one further: 9223372036854775808 is in range after a minus sign
  // only.
  const std::uint64_t limit = negative ? std::uint64_t(kMax) + 1 : std::uint64_t(kMax);
  for (; i < text.size(); ++i) {
    if (!isDigit(text[i])) return std::nullopt;
    // Digits past an overflow are still checked, so a stray letter after twenty digits gives
    // nullopt, not a limit.
    if (overflow) continue;
    std::uint64_t digit = std::uint64_t(text[i] - '0');
    // Tested before multiplying, so the magnitude never passes the limit. At 922337203685477580
    // without a minus, a next digit 7 still fits and 8 overflows.
    if (magnitude > (limit - digit) / 10) {
      overflow = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (overflow) return IntRead{negative ? kMin : kMax, false};
  // The magnitude of kMin has no positive int64 counterpart to negate, so it is answered directly.
  if (negative) return IntRead{magnitude == std::uint64_t(kMax) + 1 ? kMin : -std::int64_t(magnitude), true};
  return IntRead{std::int64_t(magnitude), true};
}

std::int64_t intOrZero(std::string_view text) {
  auto read = readInt64(text);
  return read ? read->value : 0;
}

std::optional<double> readFloat64(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // std::from_chars takes no leading plus, so it starts after the sign, which is applied at the
  // end.
  const std::size_t numberStart = i;
  std::size_t digits = 0;
  bool nonZeroSeen = false;
  std::int64_t leadingExponent = 0;  // decimal exponent of the first non-zero digit, roughly
  bool pointSeen = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (isDigit(c)) {
      ++digits;
      if (c != '0' && !nonZeroSeen) nonZeroSeen = true;
      // Together these two lines give 3 for "123.4" and -2 for "0.001".
      if (nonZeroSeen && !pointSeen) ++leadingExponent;
      if (!nonZeroSeen && pointSeen) --leadingExponent;
    } else if (c == '.' && !pointSeen) {
      pointSeen = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExp = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negativeExp = text[i] == '-';
      ++i;
    }
    std::size_t expDigits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i, ++expDigits) {
      // Growth stops at six digits, so a long exponent cannot overflow but stays far outside the
      // double range.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (expDigits == 0) return std::nullopt;
    if (negativeExp) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data() + numberStart, text.data() + text.size(), value,
                                   std::chars_format::general);
  // The same error reports both ends of the range. "1e400" sums to 1 + 400 and is rejected;
  // "1e-400" sums to 1 - 400 and becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // Too large is no number; too small rounds to zero.
    if (nonZeroSeen && leadingExponent + exponent > 0) return std::nullopt;
    value = 0;
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  // A sum overflows only when both operands have the same sign, so the sign of b alone picks the
  // limit.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMax : kMin;
  return sum;
}

}  // namespace brenvik::parser
