/*
 * Copies a JSON text in one pass, replacing only the pieces the strict parser refuses. The
 * inString flag keeps digits inside a string from being taken for numbers and escapes from being
 * read outside one. The helpers measure a token ahead of the position, and each branch then moves
 * i past what it has handled. The line decoder calls this after a parse failed on UTF-8, a string
 * or a number, and parses the result again.
 */
#include "parser/json_compat.h"

#include <cstdint>

#include "core/utf8.h"
#include "parser/number_text.h"

namespace brenvik::parser {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Gives 0 past the end, so the helpers can look ahead without bounds checks: 0 is no digit or hex
// digit, and endsToken takes it as an end.
unsigned char at(std::string_view s, std::size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at i, or -1.
long escapeUnit(std::string_view s, std::size_t i) {
  if (at(s, i) != '\\' || at(s, i + 1) != 'u') return -1;
  long v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int h = hexValue(at(s, i + k));
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Length of the JSON number at i (grammar -?(0|[1-9]d*)(.d+)?([eE][+-]?d+)?),
// 0 when none starts there.
std::size_t numberLength(std::string_view s, std::size_t i) {
  std::size_t p = i;
  if (at(s, p) == '-') ++p;
  // A leading zero stands alone: 012 gives length 1, and the caller then finds a digit where the
  // token should end.
  if (at(s, p) == '0') {
    ++p;
  } else if (isDigit(at(s, p))) {
    while (isDigit(at(s, p))) ++p;
  } else {
    return 0;
  }
  if (at(s, p) == '.') {
    if (!isDigit(at(s, p + 1))) return 0;
    p += 2;
    while (isDigit(at(s, p))) ++p;
  }
  if (at(s, p) == 'e' || at(s, p) == 'E') {
    std::size_t q = p + 1;
    if (at(s, q) == '+' || at(s, q) == '-') ++q;
    if (!isDigit(at(s, q))) return 0;
    while (isDigit(at(s, q))) ++q;
    p = q;
  }
  return p - i;
}

bool endsToken(unsigned char c) {
  return c == 0 || c == ',' || c == '}' || c == ']' || c == ':' || c == ' ' || c == '\t' || c == '\n' ||
         c == '\r' || c == '[' || c == '{' || c == '"';
}

bool isNumberChar(unsigned char c) {
  return isDigit(c) || c == '-' || c == '+' || c == '.' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool fitsIntegerTape(std::string_view token) {
  // simdjson keeps integers from -2^63 to 2^64-1.
  bool negative = token.front() == '-';
  std::string_view digits = negative ? token.substr(1) : token;
  if (digits.size() < 19) return true;
  if (digits.size() > 20) return false;
  std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  // At equal length, text order is numeric order: 18446744073709551616 differs from the limit only
  // in its last digit, 6 against 5, so it does not fit.
  return digits <= limit;
}

}  // namespace

std::optional<std::string> relaxForStrictParser(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  bool changed = false;
  bool inString = false;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = at(s, i);
    if (c >= 0x80) {
      const UTF8Char u = decodeUTF8(s, i);
      if (u.status != UTF8Status::kValid) {
        out += kReplacement;
        changed = true;
        ++i;
      } else {
        out.append(s.substr(i, u.length));
        i += u.length;
      }
      continue;
    }
    if (inString) {
      if (c == '"') {
        inString = false;
      } else if (c == '\\') {
        long unit = escapeUnit(s, i);
        if (unit >= 0xD800 && unit <= 0xDFFF) {
          long next = escapeUnit(s, i + 6);
          if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            out.append(s.substr(i, 12));
            i += 12;
          } else {
            out += "\\uFFFD";
            changed = true;
            i += 6;
          }
          continue;
        }
        // Both bytes go together, so that an escaped quote does not end the string and the second
        // of two backslashes does not start an escape. A non-ASCII byte after the backslash is
        // left to the UTF-8 check.
        if (i + 1 < s.size() && at(s, i + 1) < 0x80) {
          out.append(s.substr(i, 2));
          i += 2;
          continue;
        }
      }
      out += char(c);
      ++i;
      continue;
    }
    if (c == '"') {
      inString = true;
      out += char(c);
      ++i;
      continue;
    }
    if (c == '-' || isDigit(c)) {
      std::size_t n = numberLength(s, i);
      if (n == 0 || !endsToken(at(s, i + n))) {
        // The whole malformed run is copied unchanged; otherwise the tail of 01e999 would be read
        // as a number of its own and rewritten.
        std::size_t end = i;
        while (end < s.size() && isNumberChar(at(s, end))) ++end;
        out.append(s.substr(i, end - i));
        i = end;
        continue;
      }
      std::string_view token = s.substr(i, n);
      bool isFloat = token.find_first_of(".eE") != std::string_view::npos;
      // Tested before the integer range, so an integer that is too large even for a double becomes
      // [] instead of getting .0.
      if (!readFloat64(token)) {
        out += "[]";
        changed = true;
      } else if (!isFloat && !fitsIntegerTape(token)) {
        out.append(token);
        out += ".0";
        changed = true;
      } else {
        out.append(token);
      }
      i += n;
      continue;
    }
    out += char(c);
    ++i;
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace brenvik::parser
