#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brenvik::parser {

// Outcome of reading a base-10 integer: nullopt when the text is not one
// (optional sign, then one or more digits, nothing else); otherwise the
// value, with `inRange` false and the value at the nearest 64-bit limit
// when the number lies beyond the signed 64-bit range.
struct IntRead {
  std::int64_t value = 0;
  bool inRange = true;
};
std::optional<IntRead> readInt64(std::string_view text);

// The integer, its nearest 64-bit limit when beyond the range, or 0 when
// the text is not an integer.
std::int64_t intOrZero(std::string_view text);

// A decimal floating-point number: optional sign, digits with an optional
// fraction (at least one digit in all), optional exponent. nullopt when
// the text is not one or its value is beyond the 64-bit float range; a
// value too small to represent reads as zero.
std::optional<double> readFloat64(std::string_view text);

// a + b, held at the 64-bit limits instead of wrapping.
std::int64_t addSaturating(std::int64_t a, std::int64_t b);

}  // namespace brenvik::parser
