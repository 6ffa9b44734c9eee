#pragma once

namespace brenvik::parser {

// The double nearest the number in [begin, end), a text already checked
// to be in JSON's number grammar (optional minus, integer digits, optional
// fraction, optional exponent), ties to even, as std::from_chars gives it,
// bit for bit; false where from_chars fails. A plain decimal of 8 to 20
// bytes after its sign (no exponent, at most 19 digits: what Caddy writes
// for ts and duration) is converted here: its digits read eight at a
// time, then one division by its power of ten, exact when the mantissa is
// below 2^53 and otherwise checked against the neighbouring doubles'
// midpoints in integers; every other text goes to from_chars.
bool decimalToDouble(const char* begin, const char* end, double& out);

}  // namespace brenvik::parser
