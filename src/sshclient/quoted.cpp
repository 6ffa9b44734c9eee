/*
 * Wraps text in double quotes and escapes what would not show plainly. quoted walks the input,
 * copies printable ASCII, and asks utf8SequenceLength whether a byte from 0x80 up starts a
 * sequence that can be copied whole.
 */
#include "sshclient/quoted.h"

#include <fmt/format.h>

namespace brenvik::sshclient {

namespace {

// Length of the valid UTF-8 sequence starting at s[i] (2 to 4), or 0.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n = 0;
  uint32_t cp = 0;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF: E0 80 80 decodes to 0, below
  // 0x800, so the result is 0.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  if (cp >= 0x80 && cp <= 0x9F) return 0;  // C1 controls are escaped as bytes
  return n;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else if (size_t n = c >= 0x80 ? utf8SequenceLength(text, i) : 0; n > 0) {
          out.append(text.substr(i, n));
          i += n;
          // i already stands past the sequence, so the shared ++i must be skipped.
          continue;
        } else {
          out += fmt::format("\\x{:02x}", c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace brenvik::sshclient
