#include "core/safe_text.h"

#include "core/utf8.h"

namespace brenvik {

std::string safeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const UTF8Char c = decodeUTF8(text, i);
    if (c.status != UTF8Status::kValid) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const char32_t r = c.codePoint;
    if (r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0)) {
      out += '?';  // C0 and C1 controls, e.g. ESC or U+009B (CSI)
    } else {
      out.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

}  // namespace brenvik
