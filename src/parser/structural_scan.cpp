#include "parser/structural_scan.h"

#include <array>
#include <bit>
#include <cstring>

#include "parser/decimal_double.h"
#include "parser/digit_word.h"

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

// The first byte at or after p that is not a digit, where one comes before
// end: eight bytes a step while eight are left.
const std::uint8_t* skipDigits(const std::uint8_t* p, const std::uint8_t* end) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; end - p >= 8; p += 8) {
      if (const std::uint64_t other = notDigits(loadWord(p)); other != 0)
        return p + (std::countr_zero(other) >> 3);
    }
  }
  while (isDigit(*p)) ++p;
  return p;
}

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

// The line and stage 1's positions in it. The last position is the root
// object's closing brace (the scan checks that first), which bounds every
// walk: a position that holds no closing brace or bracket is never the
// last, so the one after it can be read without a check of the count.
struct Positions {
  const std::uint8_t* text;
  const std::uint8_t* end;
  const std::uint32_t* at;
  std::uint32_t count;

  std::uint8_t byte(std::uint32_t k) const { return text[at[k]]; }
  const std::uint8_t* place(std::uint32_t k) const { return text + at[k]; }

  // The closing quote of the string at k: stage 1 has paired the quotes,
  // so it is the last byte before the next structural position but white
  // space. Null when it is not there after all.
  const std::uint8_t* closingQuote(std::uint32_t k) const {
    const std::uint8_t* open = place(k);
    const std::uint8_t* close = place(k + 1) - 1;
    if (*close != '"') {
      while (*close == ' ' || *close == '\t' || *close == '\n' || *close == '\r') --close;
      if (*close != '"') return nullptr;
    }
    return close > open ? close : nullptr;
  }

  // The first backslash at or after p, else the end.
  const std::uint8_t* backslashFrom(const std::uint8_t* p) const {
    const void* b = std::memchr(p, '\\', std::size_t(end - p));
    return b != nullptr ? static_cast<const std::uint8_t*>(b) : end;
  }

  // Checks the string at k and moves past it. nextBackslash is the first
  // backslash after the strings before it (or at or before its own
  // opening quote, then searched again). Nothing lies between a string and
  // the next structural position but its closing quote and white space,
  // so a string with no backslash before that position has no escape.
  [[gnu::always_inline]] bool skipString(std::uint32_t& k, const std::uint8_t*& nextBackslash) const {
    const std::uint8_t* next = place(k + 1);
    if (nextBackslash >= next) {
      ++k;
      return true;
    }
    const std::uint8_t* open = place(k);
    if (nextBackslash < open) {
      nextBackslash = backslashFrom(open);
      if (nextBackslash >= next) {
        ++k;
        return true;
      }
    }
    const std::uint8_t* close = closingQuote(k);
    ++k;
    if (close == nullptr || !escapesValid(nextBackslash, close)) return false;
    nextBackslash = backslashFrom(close);
    return true;
  }

  // The escapes from p (a backslash) to end: JSON's, and no \u of a
  // surrogate (the DOM parser's pairing rules are its own to apply).
  static bool escapesValid(const std::uint8_t* p, const std::uint8_t* end) {
    while (p != end) {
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
      // Escaped texts are short: the next backslash byte by byte.
      while (p < end && *p != '\\') ++p;
    }
    return true;
  }
};

// Where a walk is: the position, and the first backslash after the strings
// it has passed; at 0 when the walk found the line invalid (the root's
// opening brace is never the position after a value).
struct Cursor {
  std::uint32_t i;
  const std::uint8_t* nextBackslash;
};

class Scan {
 public:
  Scan(const std::uint8_t* text, std::size_t length, const std::uint32_t* structurals, std::uint32_t count)
      : at_{text, text + length, structurals, count}, count_(count), nextBackslash_(text) {}

  bool line(LineFields& f) {
    if (count_ < 2 || byte(0) != '{' || byte(count_ - 1) != '}') return false;
    if (!members([&](std::string_view key) { return topMember(key, f); })) return false;
    return i_ == count_;
  }

 private:
  std::uint8_t byte(std::uint32_t k) const { return at_.byte(k); }
  const std::uint8_t* place(std::uint32_t k) const { return at_.place(k); }

  // The members of the object at i_, whose keys are read: onMember(key)
  // reads or checks the value at i_ and moves past it. A key with an escape
  // makes the scan give up (keys are matched as they stand). The object's
  // opening brace is not the last position, nor is a key or a colon; a
  // value leaves i_ at count_ only after a closing brace.
  template <class OnMember>
  bool members(OnMember&& onMember) {
    ++i_;
    if (byte(i_) == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      if (byte(i_) != '"') return false;
      std::string_view key;
      if (!plainString(key) || byte(i_) != ':') return false;
      ++i_;
      if (!onMember(key)) return false;
      if (i_ >= count_) return false;
      const std::uint8_t c = byte(i_++);
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  // Checks the value at i_, a member of a container at depth, and moves
  // past it.
  bool value(int depth) {
    const std::uint8_t c = byte(i_);
    if (c != '{' && c != '[') return scalar(c);
    const Cursor past = container(at_, {i_, nextBackslash_}, depth);
    if (past.i == 0) return false;
    i_ = past.i;
    nextBackslash_ = past.nextBackslash;
    return true;
  }

  // Checks the value at cur.i, a member of a container at depth, and
  // returns the cursor past it: containers without recursion, the kinds of
  // the open ones (object or not) on a stack of their own. A function of
  // the positions and the cursor alone, so that its state stays in
  // registers (a member function's would go through memory).
  [[gnu::noinline]] static Cursor container(const Positions l, Cursor cur, int depth) {
    std::uint32_t i = cur.i;
    const std::uint8_t* backslash = cur.nextBackslash;
    constexpr Cursor kInvalid{0, nullptr};
    bool isObject[kMaxDepth];
    int open = 0;
    bool inObject = false;  // the kind of the innermost open one
    for (;;) {
      // At a value: most often a string (a header's).
      const std::uint8_t c = l.byte(i);
      if (c == '"') {
        if (!l.skipString(i, backslash)) return kInvalid;
      } else if (c == '[' && l.byte(i + 1) == '"' && l.byte(i + 2) == ']' && depth + open < kMaxDepth) {
        // An array of one string (a header's values): its three positions
        // at once.
        ++i;
        if (!l.skipString(i, backslash)) return kInvalid;
        ++i;
      } else if (c == '{' || c == '[') {
        if (depth + open >= kMaxDepth) return kInvalid;
        ++i;
        const bool object = c == '{';
        if (l.byte(i) != (object ? '}' : ']')) {
          isObject[open++] = object;
          inObject = object;
          if (object && !key(l, i, backslash)) return kInvalid;
          continue;
        }
        ++i;  // empty
        // Past a closing brace, the last position perhaps: the count.
        if (open != 0 && i >= l.count) return kInvalid;
      } else if (!scalar(l, c, i)) {
        return kInvalid;
      }
      // After a value: the ends of the containers it closes, then a comma
      // and the next member's key, or the end of the first.
      for (;;) {
        if (open == 0) return {i, backslash};
        const std::uint8_t d = l.byte(i++);
        if (d == ',') {
          if (inObject && !key(l, i, backslash)) return kInvalid;
          break;
        }
        if (d != (inObject ? '}' : ']')) return kInvalid;
        if (--open == 0) return {i, backslash};
        if (i >= l.count) return kInvalid;  // past a closing brace, as above
        inObject = isObject[open - 1];
      }
    }
  }

  // A key at i and its colon, checked; then i is at its value.
  static bool key(const Positions& l, std::uint32_t& i, const std::uint8_t*& backslash) {
    if (l.byte(i) != '"' || !l.skipString(i, backslash) || l.byte(i) != ':') return false;
    ++i;
    return true;
  }

  // Checks the number or literal that starts with c at i (in a container)
  // and moves past it.
  static bool scalar(const Positions& l, std::uint8_t c, std::uint32_t& i) {
    switch (c) {
      case 't':
        return literal(l, i, "true");
      case 'f':
        return literal(l, i, "false");
      case 'n':
        return literal(l, i, "null");
      default: {
        Number n;
        return number(l, i, n);
      }
    }
  }

  // Checks the string, number or literal that starts with c at i_ and moves
  // past it.
  bool scalar(std::uint8_t c) {
    if (c == '"') return at_.skipString(i_, nextBackslash_);
    return scalar(at_, c, i_);
  }

  template <std::size_t N>
  bool literal(const char (&word)[N]) {
    return literal(at_, i_, word);
  }

  template <std::size_t N>
  static bool literal(const Positions& l, std::uint32_t& i, const char (&word)[N]) {
    const std::uint8_t* p = l.place(i);
    // The root object's end follows any literal in a line that counts.
    if (l.end - p < std::ptrdiff_t(N) || std::memcmp(p, word, N - 1) != 0 || !kEndsScalar[p[N - 1]])
      return false;
    ++i;
    return true;
  }

  // The text of the string at i_ when it holds no escape (then its bytes
  // are its decoded text); false for one with an escape, which the scan
  // leaves to the DOM parser. Moves past it.
  bool plainString(std::string_view& content) {
    const std::uint8_t* open = place(i_);
    const std::uint8_t* close = at_.closingQuote(i_);
    ++i_;
    if (close == nullptr) return false;
    if (nextBackslash_ < open) nextBackslash_ = at_.backslashFrom(open);
    if (nextBackslash_ < close) return false;
    content = {reinterpret_cast<const char*>(open + 1), std::size_t(close - open - 1)};
    return true;
  }

  // The number at i_ in JSON's grammar, followed by what may follow it;
  // only values far from the ends of the ranges: integers of up to 18
  // digits (never -0), other numbers of up to 20 integer and 40 fraction
  // digits with an exponent of at most 250 either way. Moves past it.
  bool number(Number& n) { return number(at_, i_, n); }

  static bool number(const Positions& l, std::uint32_t& i, Number& n) {
    if (!numberAt(l, i, n)) return false;
    ++i;
    return true;
  }

  // The number at start, checked (see number); end: the line's.
  static bool numberAt(const Positions& l, std::uint32_t i, Number& n) {
    const std::uint8_t* start = l.place(i);
    const std::uint8_t* end = l.end;
    const std::uint8_t* p = start;
    n.begin = reinterpret_cast<const char*>(p);
    p += *p == '-';
    const std::uint8_t* digits = p;
    if (*p == '0') {
      ++p;
    } else {
      p = skipDigits(p, end);
      if (p == digits) return false;
    }
    const std::ptrdiff_t intDigits = p - digits;
    n.integer = true;
    if (*p == '.') {
      ++p;
      const std::uint8_t* fraction = p;
      p = skipDigits(p, end);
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
    if (n.integer ? intDigits > 18 || (*digits == '0' && digits != start) : intDigits > 20) return false;
    n.end = reinterpret_cast<const char*>(p);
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
        return members([&](std::string_view k) { return requestMember(k, f); });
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

  const Positions at_;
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
