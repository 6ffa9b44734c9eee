/*
 * Filters outside text for display. safeLines cuts the text at line feeds and passes each piece to
 * safeText, which decodes it and asks isUnsafeCodePoint whether a character is copied or replaced.
 */
#include "core/safe_text.h"

#include <utf8proc.h>

#include "core/utf8.h"

namespace brenvik {

bool isUnsafeCodePoint(char32_t r) {
  if (r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0)) return true;  // C0, DEL, C1 (e.g. ESC, CSI)
  if (r < 0xA0) return false;
  // Both joiners are in category Cf, so this test must come before the switch.
  if (r == 0x200C || r == 0x200D) return false;  // joiners: emoji sequences, Indic and Persian text
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CF:  // format: bidi controls, zero-width spaces, BOM, tags
    case UTF8PROC_CATEGORY_ZL:  // U+2028
    case UTF8PROC_CATEGORY_ZP:  // U+2029
      return true;
    default:
      return false;
  }
}

std::string safeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const UTF8Char c = decodeUTF8(text, i);
    if (c.status != UTF8Status::kValid) {
      // One U+FFFD per refused byte: a cut-off E2 82 gives two.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (isUnsafeCodePoint(c.codePoint)) {
      out += '?';
    } else {
      out.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

std::string safeLines(std::string_view text) {
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    // The line feed stays out of the piece, since safeText would turn it into '?'.
    out += safeText(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace brenvik
