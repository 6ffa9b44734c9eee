#pragma once

namespace brenvik::parser {

// What std::from_chars(begin, end, out) gives, bit for bit, true where it
// succeeds: for a number (as JSON writes one: optional minus, digits,
// optional fraction and exponent) the double nearest it, ties to even. A
// plain decimal of 8 to 20 bytes after its sign (no exponent, at most 19
// digits: what Caddy writes for ts and duration) is converted here: its
// digits read eight at a time, then one division by its power of ten,
// exact when the mantissa is below 2^53 and otherwise checked against the
// neighbouring doubles' midpoints in integers; every other text goes to
// from_chars.
bool decimalToDouble(const char* begin, const char* end, double& out);

}  // namespace brenvik::parser
