/*
 * Turns arbitrary bytes into a double-quoted, readable literal. The loop decodes one character at
 * a time with decodeUTF8. A character without a short escape is copied as its original bytes if
 * printable accepts it, and otherwise becomes a hex escape. Nothing is dropped, and empty input
 * gives just the two quotes.
 */
#include "core/quote_text.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/utf8.h"

namespace brenvik {

namespace {

// Code points that print as themselves inside the quotes.
bool printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;      // C1 controls, no-break space
  if (r == 0xAD) return false;                   // soft hyphen
  if (r >= 0x2000 && r <= 0x200F) return false;  // spaces and marks of zero or odd width
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r == 0xFEFF || r == 0xFFFE || r == 0xFFFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  return true;
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const UTF8Char c = decodeUTF8(text, i);
    if (c.status != UTF8Status::kValid) {
      // Takes one byte whatever c.length says, so the bytes after it are decoded afresh: E2 82 41
      // becomes \xe2\x82A.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    const char32_t r = c.codePoint;
    const size_t len = c.length;
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // printable accepts the double quote and the backslash, so the cases above have to catch
        // them first.
        if (printable(r)) {
          out.append(text.substr(i, len));
        } else if (r < 0x80) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
        } else if (r < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace brenvik
