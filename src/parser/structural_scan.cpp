#include "parser/structural_scan.h"

#include <array>
#include <charconv>
#include <cstring>

#include "parser/decimal_double.h"

namespace brenvik::parser {

namespace {

// Deeper nesting is left to the DOM parser (its own bound is deeper).
constexpr int kMaxDepth = 256;

// What the DOM parser lets follow a number or a literal: white space or a
// structural character.
constexpr std::array<bool, 256> kEndsScalar = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r', ',', ':', '[', ']', '{', '}'}) t[c] = true;
  return t;
}();

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

int hexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A number's text, checked: its form is JSON's, and its value is one the
// DOM parser takes without a doubt.
struct Number {
  const char* begin;
  const char* end;
  bool integer;  // no fraction, no exponent: then of up to 18 digits

  // An integer's value.
  std::int64_t value() const {
    const char* p = begin;
    const bool negative = *p == '-';
    std::int64_t v = 0;
    for (p += negative; p != end; ++p) v = v * 10 + (*p - '0');
    return negative ? -v : v;
  }
};

class Scan {
 public:
  Scan(const std::uint8_t* text, std::size_t length, const std::uint32_t* structurals, std::uint32_t count)
      : text_(text), end_(text + length), at_(structurals), count_(count), nextBackslash_(text) {}

  bool line(LineFields& f) {
    if (count_ < 2 || byte(0) != '{' || byte(count_ - 1) != '}') return false;
    if (!members(1, [&](std::string_view key) { return topMember(key, f); })) return false;
    return i_ == count_;
  }

 private:
  std::uint8_t byte(std::uint32_t k) const { return text_[at_[k]]; }
  const std::uint8_t* place(std::uint32_t k) const { return text_ + at_[k]; }

  // The members of the object at i_ (at depth), whose keys are read:
  // onMember(key) reads or checks the value at i_ and moves past it. A key
  // with an escape makes the scan give up (keys are matched as they stand).
  template <class OnMember>
  bool members(int depth, OnMember&& onMember) {
    if (depth > kMaxDepth || ++i_ >= count_) return false;
    if (byte(i_) == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      if (byte(i_) != '"') return false;
      std::string_view key;
      if (!plainString(key) || i_ + 1 >= count_ || byte(i_) != ':') return false;
      ++i_;
      if (!onMember(key)) return false;
      if (i_ >= count_) return false;
      const std::uint8_t c = byte(i_++);
      if (c == '}') return true;
      if (c != ',' || i_ >= count_) return false;
    }
  }

  // Checks the value at i_, a member of a container at depth, and moves
  // past it: containers without recursion, the kinds of the open ones
  // (object or not) on a stack of their own.
  bool value(int depth) {
    std::uint8_t c = byte(i_);
    if (c != '{' && c != '[') return scalar(c);
    bool isObject[kMaxDepth];
    int open = 0;
    for (;;) {
      // At a value: most often a string (a header's).
      c = byte(i_);
      if (c == '"') {
        if (!skipString()) return false;
      } else if (c == '[' && i_ + 2 < count_ && byte(i_ + 1) == '"' && byte(i_ + 2) == ']' &&
                 depth + open < kMaxDepth) {
        // An array of one string (a header's values): its three positions
        // at once.
        ++i_;
        if (!skipString()) return false;
        ++i_;
      } else if (c == '{' || c == '[') {
        if (depth + open >= kMaxDepth || ++i_ >= count_) return false;
        const bool object = c == '{';
        if (byte(i_) != (object ? '}' : ']')) {
          isObject[open++] = object;
          if (object && !key()) return false;
          continue;
        }
        ++i_;  // empty
      } else if (!scalar(c)) {
        return false;
      }
      // After a value: the ends of the containers it closes, then a comma
      // and the next member's key, or the end of the first.
      for (;;) {
        if (open == 0) return true;
        if (i_ >= count_) return false;
        const std::uint8_t d = byte(i_++);
        const bool object = isObject[open - 1];
        if (d == ',') {
          if (i_ >= count_ || (object && !key())) return false;
          break;
        }
        if (d != (object ? '}' : ']')) return false;
        --open;
      }
    }
  }

  // A key at i_ and its colon, checked; then i_ is at its value.
  bool key() {
    if (byte(i_) != '"') return false;
    if (!skipString() || i_ + 1 >= count_ || byte(i_) != ':') return false;
    ++i_;
    return true;
  }

  // Checks the string, number or literal that starts with c at i_ and moves
  // past it.
  bool scalar(std::uint8_t c) {
    switch (c) {
      case '"':
        return skipString();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        Number n;
        return number(n);
      }
    }
  }

  template <std::size_t N>
  bool literal(const char (&word)[N]) {
    const std::uint8_t* p = place(i_);
    // The root object's end follows any literal in a line that counts.
    if (end_ - p < std::ptrdiff_t(N) || std::memcmp(p, word, N - 1) != 0 || !kEndsScalar[p[N - 1]])
      return false;
    ++i_;
    return true;
  }

  // Brings nextBackslash_ to the first backslash at or after p (a string's
  // opening quote), found once for every string up to it.
  void backslashFrom(const std::uint8_t* p) {
    if (nextBackslash_ > p) return;
    const void* b = std::memchr(p, '\\', std::size_t(end_ - p));
    nextBackslash_ = b != nullptr ? static_cast<const std::uint8_t*>(b) : end_;
  }

  // The closing quote of the string at i_: stage 1 has paired the quotes,
  // so it is the last byte before the next structural position but white
  // space. Null when it is not there after all.
  const std::uint8_t* closingQuote() const {
    const std::uint8_t* open = place(i_);
    const std::uint8_t* close = place(i_ + 1) - 1;
    while (*close == ' ' || *close == '\t' || *close == '\n' || *close == '\r') --close;
    return close > open && *close == '"' ? close : nullptr;
  }

  // Checks the string at i_ and moves past it. Nothing between it and the
  // next structural position but its closing quote and white space, so a
  // string with no backslash before that position has no escape.
  bool skipString() {
    const std::uint8_t* open = place(i_);
    backslashFrom(open);
    if (nextBackslash_ >= place(i_ + 1)) {
      ++i_;
      return true;
    }
    const std::uint8_t* close = closingQuote();
    ++i_;
    if (close == nullptr || !escapesValid(nextBackslash_, close)) return false;
    nextBackslash_ = close;
    return true;
  }

  // The text of the string at i_ when it holds no escape (then its bytes
  // are its decoded text); false for one with an escape, which the scan
  // leaves to the DOM parser. Moves past it.
  bool plainString(std::string_view& content) {
    const std::uint8_t* open = place(i_);
    const std::uint8_t* close = closingQuote();
    ++i_;
    if (close == nullptr) return false;
    backslashFrom(open);
    if (nextBackslash_ < close) return false;
    content = {reinterpret_cast<const char*>(open + 1), std::size_t(close - open - 1)};
    return true;
  }

  // The escapes from p (a backslash) to end: JSON's, and no \u of a
  // surrogate (the DOM parser's pairing rules are its own to apply).
  static bool escapesValid(const std::uint8_t* p, const std::uint8_t* end) {
    while (p != nullptr) {
      if (end - p < 2) return false;
      switch (p[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          p += 2;
          break;
        case 'u': {
          if (end - p < 6) return false;
          int unit = 0;
          for (int k = 2; k < 6; ++k) {
            const int h = hexValue(p[k]);
            if (h < 0) return false;
            unit = unit * 16 + h;
          }
          if (unit >= 0xD800 && unit <= 0xDFFF) return false;
          p += 6;
          break;
        }
        default:
          return false;
      }
      p = p < end ? static_cast<const std::uint8_t*>(std::memchr(p, '\\', std::size_t(end - p))) : nullptr;
    }
    return true;
  }

  // The number at i_ in JSON's grammar, followed by what may follow it;
  // only values far from the ends of the ranges: integers of up to 18
  // digits (never -0), other numbers of up to 20 integer and 40 fraction
  // digits with an exponent of at most 250 either way. Moves past it.
  bool number(Number& n) {
    const std::uint8_t* p = place(i_);
    n.begin = reinterpret_cast<const char*>(p);
    p += *p == '-';
    const std::uint8_t* digits = p;
    if (*p == '0') {
      ++p;
    } else {
      while (isDigit(*p)) ++p;
      if (p == digits) return false;
    }
    const std::ptrdiff_t intDigits = p - digits;
    n.integer = true;
    if (*p == '.') {
      ++p;
      const std::uint8_t* fraction = p;
      while (isDigit(*p)) ++p;
      if (p == fraction || p - fraction > 40) return false;
      n.integer = false;
    }
    if ((*p | 0x20) == 'e') {
      ++p;
      p += *p == '+' || *p == '-';
      const std::uint8_t* exponent = p;
      int e = 0;
      while (isDigit(*p) && p - exponent < 4) e = e * 10 + (*p++ - '0');
      if (p == exponent || isDigit(*p) || e > 250) return false;
      n.integer = false;
    }
    if (!kEndsScalar[*p]) return false;
    if (n.integer ? intDigits > 18 || (*digits == '0' && digits != place(i_)) : intDigits > 20) return false;
    n.end = reinterpret_cast<const char*>(p);
    ++i_;
    return true;
  }

  // The readers of the fields: each takes null (the field stays), a value
  // of its type, and nothing else (a line with another type does not
  // count).
  bool readString(std::string_view& out) {
    const std::uint8_t c = byte(i_);
    if (c == 'n') return literal("null");
    return c == '"' && plainString(out);
  }

  // A float field: an integer literal as its integer's nearest double, any
  // other number correctly rounded, as the DOM parser makes them.
  bool readFloat(double& out) {
    const std::uint8_t c = byte(i_);
    if (c == 'n') return literal("null");
    if (c != '-' && !isDigit(c)) return false;
    Number n;
    if (!number(n)) return false;
    if (n.integer) {
      out = double(n.value());
      return true;
    }
    return decimalToDouble(n.begin, n.end, out);
  }

  bool readInt(std::int64_t& out) {
    const std::uint8_t c = byte(i_);
    if (c == 'n') return literal("null");
    if (c != '-' && !isDigit(c)) return false;
    Number n;
    if (!number(n) || !n.integer) return false;
    out = n.value();
    return true;
  }

  bool topMember(std::string_view key, LineFields& f) {
    switch (entryField(key)) {
      case 0:
        return readFloat(f.ts);
      case 1:
        return readString(f.level);
      case 2:
        return readString(f.logger);
      case 3:
        // An object's fields are kept where a later "request" object lacks them.
        if (byte(i_) == 'n') return literal("null");
        if (byte(i_) != '{') return false;
        return members(2, [&](std::string_view k) { return requestMember(k, f); });
      case 4:
        return readFloat(f.duration);
      case 5:
        return readInt(f.size);
      case 6:
        return readInt(f.status);
      default:
        return value(1);
    }
  }

  bool requestMember(std::string_view key, LineFields& f) {
    switch (requestField(key)) {
      case 0:
        return readString(f.method);
      case 1:
        return readString(f.uri);
      case 2:
        return readString(f.host);
      case 3:
        return readString(f.proto);
      case 4:
        return readString(f.remoteIP);
      case 5:
        return readString(f.clientIP);
      default:
        return value(2);
    }
  }

  const std::uint8_t* text_;
  const std::uint8_t* end_;
  const std::uint32_t* at_;
  std::uint32_t count_;
  std::uint32_t i_ = 0;
  const std::uint8_t* nextBackslash_;
};

}  // namespace

bool scanLine(const std::uint8_t* text, std::size_t length, const std::uint32_t* structurals,
              std::uint32_t count, LineFields& fields) {
  return Scan(text, length, structurals, count).line(fields);
}

}  // namespace brenvik::parser
