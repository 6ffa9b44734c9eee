// decimalToDouble against std::from_chars, the judge: the same double, bit
// for bit, and the same failures, on the shapes Caddy writes, on the edges
// of its own exact conversion and on a million random decimals.
#include "parser/decimal_double.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

namespace {

using brenvik::parser::decimalToDouble;

std::uint64_t bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// Empty when both agree, else what differs.
std::string disagreement(std::string_view text) {
  double expected = 0.25, actual = 0.25;  // any value neither writes
  const bool expectedOk = std::from_chars(text.data(), text.data() + text.size(), expected).ec == std::errc();
  const bool actualOk = decimalToDouble(text.data(), text.data() + text.size(), actual);
  if (expectedOk != actualOk)
    return std::string(text) + (actualOk ? ": read, from_chars fails" : ": refused");
  if (expectedOk && bits(expected) != bits(actual)) {
    char line[160];
    std::snprintf(line, sizeof line, ": %a, from_chars %a", actual, expected);
    return std::string(text) + line;
  }
  return {};
}

TEST(decimalToDouble, EdgesOfTheExactConversion) {
  const char* cases[] = {
      // What Caddy writes: ts with up to 17 digits, durations.
      "1797790417.2391908", "1797800773.908733", "1797793086.7532680", "-1734567890.1234567", "0.000498659",
      "0.00002051", "0.009262765", "12.5", "0.1",
      // Zeros: the sign stays.
      "0", "0.0", "-0.0", "-0", "0.000000000000000000000000000",
      // Mantissas about 2^53 = 9007199254740992; ...993 and ...995 are
      // halfway, to the even neighbour.
      "9007199254740991.0", "9007199254740992.0", "9007199254740993.0", "9007199254740994.0",
      "9007199254740995.0", "9007199254740993", "900719925474099.3", "900719925474099.25",
      "9007199254740991.5", "9007199254740992.5", "-9007199254740993.0",
      // 2^53 + 1 is no double: divided after rounding it would miss.
      "90071992547409.93", "9007199254.740993", "90.07199254740993",
      // Halfway between doubles above 2^50 (spacing 1/4) and 2^60
      // (spacing 256).
      "1125899906842624.125", "1125899906842624.375", "1152921504606846848.0", "1152921504606846848.1",
      "1152921504606846847.9", "1152921504606846720.0",
      // Quotients that, rounded to 64 bits first, fall on a double's midpoint
      // while the exact value does not: rounding twice would miss.
      "5443029467577.726074", "4.595380036954242353", "4695.924690650562752", "246447517829.3436737",
      "3149679710.871578455", "260.6839520728549644",
      // 19 digits (the largest mantissa below 2^64 it takes), then 20.
      "9999999999999999999", "9999999999999999999.0", "999999999.9999999999", "0.9999999999999999999",
      "1844674407370955161.5", "18446744073709551615.0", "12345678901234567890.5", "99999999999999999999.9",
      // Leading zeros in the fraction; the powers of ten about 10^22 and
      // 10^27.
      "0.000123456", "0.0000000000000000000001", "0.00000000000000000000012", "0.000000000000000000000000001",
      "0.0000000000000000000000000001", "0.0000000000000000000000000123456789", "1.000000000000000000000001",
      "0.00000000000000000000000000000000000001",
      // Round up into the next power of two.
      "0.99999999999999999", "1.9999999999999999", "1.99999999999999999", "3.9999999999999999",
      "4503599627370495.9", "9007199254740991.9999", "0.12499999999999999",
      // Exponents go to from_chars.
      "1.5e10", "1E-5", "-2.5e+3", "1e0", "0.1e1", "123456789012345678901234567890e-20", "1.23456e+10",
      "1234.5678e-3", "-12345.67E2", "1797790417.2391908e1", "1797790417.2e-250", "12345678e1",
      "0.000498659E+0",
      // An exponent past the last 8 bytes, a fraction with other bytes
      // in it: from_chars reads them as it does.
      "0.1249e+9999999999", "1.5e-12345678", "0.1234x678901234", "0.1234567890123x56", "12345678.9x",
      "1.234567e1.5", "-.5000000", "00000001.5",
      // Not numbers: both refuse.
      "", "-", "-.", ".5", "1.", "+1", "1.5x", "x"};
  for (const char* text : cases) EXPECT_EQ(disagreement(text), "") << text;
}

// A decimal of intDigits and fractionDigits random digits (the first of the
// integer part not 0 when more follow), zeros after the point when asked.
std::string randomDecimal(std::mt19937_64& rng, int intDigits, int fractionZeros, int fractionDigits,
                          bool negative) {
  std::string s = negative ? "-" : "";
  if (intDigits == 0) s += '0';
  for (int i = 0; i < intDigits; ++i) s += char('0' + (i == 0 ? 1 + rng() % 9 : rng() % 10));
  if (fractionZeros + fractionDigits > 0) {
    s += '.';
    s.append(std::size_t(fractionZeros), '0');
    for (int i = 0; i < fractionDigits; ++i) s += char('0' + rng() % 10);
  }
  return s;
}

TEST(decimalToDouble, AgreesWithFromCharsOnRandomDecimals) {
  std::mt19937_64 rng(20261221);
  std::string first;
  int differences = 0;
  const auto check = [&](const std::string& text) {
    if (std::string d = disagreement(text); !d.empty() && differences++ == 0) first = d;
  };
  char buffer[128];
  for (int i = 0; i < 100000; ++i) {
    const bool negative = rng() % 8 == 0;
    // Caddy's ts: 10 integer digits, 1 to 9 after the point.
    check(randomDecimal(rng, 10, 0, 1 + int(rng() % 9), negative));
    // Caddy's duration: zeros after "0.", then up to 17 digits.
    check(randomDecimal(rng, 0, int(rng() % 6), 1 + int(rng() % 17), negative));
    // Any split of up to 21 digits, zeros after the point up to 30.
    const int intDigits = int(rng() % 21);
    check(randomDecimal(rng, intDigits, intDigits == 0 ? int(rng() % 30) : 0, 1 + int(rng() % 21), negative));
    // 17 to 19 digits: the mantissas past 2^53.
    const int total = 17 + int(rng() % 3);
    const int split = int(rng() % std::uint64_t(total));
    check(randomDecimal(rng, split, 0, total - split, negative));
    // With an exponent.
    check(randomDecimal(rng, int(rng() % 12), 0, 1 + int(rng() % 9), negative) + "eE"[rng() % 2] +
          std::string(rng() % 2 ? "-" : "+").substr(0, rng() % 2) + std::to_string(rng() % 300));
    // A random double from 2^-32 to 2^40: its shortest text, and its text
    // with up to 19 places.
    const double d =
        std::ldexp(1.0 + double(rng() % (std::uint64_t(1) << 52)) / 0x1p52, int(rng() % 72) - 32);
    check(
        std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed).ptr));
    check(std::string(buffer, std::size_t(std::snprintf(buffer, sizeof buffer, "%.*f", int(rng() % 20), d))));
    // Near a power of two from 2^-20 to 2^59, a few quarter units of its
    // last place away, in 19 digits: where the units halve.
    const int power = int(rng() % 80) - 20;
    const long double near =
        std::ldexp(1.0L, power) + std::ldexp(static_cast<long double>(int(rng() % 33) - 16), power - 55);
    const int nearDigits = power < 0 ? 1 : int(std::floor(std::log10(near))) + 1;
    check(std::string(buffer,
                      std::size_t(std::snprintf(buffer, sizeof buffer, "%.*Lf", 19 - nearDigits, near))));
    // A midpoint between neighbouring doubles from 2^40 to 2^63 (exact as
    // a long double), and the decimals one unit in its last place away.
    const int exponent = 40 + int(rng() % 23);
    const double below = std::ldexp(1.0 + double(rng() % (std::uint64_t(1) << 52)) / 0x1p52, exponent);
    const long double midpoint = (static_cast<long double>(below) + std::nextafter(below, INFINITY)) / 2;
    const int places = exponent >= 53 ? 0 : 53 - exponent;
    std::string text(buffer, std::size_t(std::snprintf(buffer, sizeof buffer, "%.*Lf", places, midpoint)));
    check(text);
    if (text.back() != '0') {
      --text.back();
      check(text);
      text.back() = char(text.back() + 2) > '9' ? '9' : char(text.back() + 2);
      check(text);
    }
  }
  EXPECT_EQ(differences, 0) << "first: " << first;
}

}  // namespace
