// The display-width functions on any text and width: displayWidth counts at
// most one cell per byte; truncateToWidth keeps text that fits unchanged and
// cuts the rest to at most the width, keeping valid UTF-8 valid; wrapLine's
// pieces each fit the limit (a line that fits comes back alone and
// unchanged); truncateWithEllipsis fits the width and keeps valid UTF-8 valid;
// safeText gives valid UTF-8 without control characters, bidi controls or
// other invisible format characters, and leaves text without them alone.
#include <algorithm>
#include <string>
#include <vector>

#include <utf8proc.h>

#include "core/safe_text.h"
#include "fuzz_check.h"
#include "style/width.h"
#include "style/wrap.h"

namespace {

using brenvik::fuzz::isValidUTF8;

bool hasControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F.
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

// Code points of valid UTF-8 text, decoded here independently of the code
// under test.
std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = cp << 6 | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Bidi controls (Unicode's Bidi_Control property) and other invisible
// characters that hide or reorder text.
bool hidesOrReorders(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200B || c == 0x2060 || c == 0xFEFF || c == 0x2028 ||
         c == 0x2029 || (c >= 0xE0000 && c <= 0xE007F) ||
         (utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_CF && c != 0x200C &&
          c != 0x200D);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brenvik::fuzz::InputCutter in(brenvik::fuzz::asText(data, size));
  const int cells = int(in.byte() % 100) - 2;
  const std::string_view text = in.rest();
  const bool valid = isValidUTF8(text);

  const int width = brenvik::style::displayWidth(text);
  FUZZ_CHECK(width >= 0 && std::size_t(width) <= text.size());

  const std::string cut = brenvik::style::truncateToWidth(text, cells);
  if (width <= cells) FUZZ_CHECK(cut == text);
  FUZZ_CHECK(brenvik::style::displayWidth(cut) <= std::max(cells, 0));
  if (valid) FUZZ_CHECK(isValidUTF8(cut));

  const std::string_view line = text.substr(0, text.find('\n'));
  const auto pieces = brenvik::style::wrapLine(line, cells);
  FUZZ_CHECK(!pieces.empty());
  const int limit = std::max(cells, 1);
  if (brenvik::style::displayWidth(line) <= limit) FUZZ_CHECK(pieces.size() == 1 && pieces[0] == line);
  for (const auto& piece : pieces) {
    FUZZ_CHECK(brenvik::style::displayWidth(piece) <= limit);
    if (valid) FUZZ_CHECK(isValidUTF8(piece));
  }

  const std::string shortened = brenvik::style::truncateWithEllipsis(text, cells);
  FUZZ_CHECK(brenvik::style::displayWidth(shortened) <= std::max(cells, 0));
  if (width <= cells) FUZZ_CHECK(shortened == text);
  if (valid) FUZZ_CHECK(isValidUTF8(shortened));

  const std::string safe = brenvik::safeText(text);
  FUZZ_CHECK(isValidUTF8(safe) && !hasControl(safe));
  const std::vector<char32_t> kept = codePoints(safe);
  FUZZ_CHECK(std::none_of(kept.begin(), kept.end(), hidesOrReorders));
  if (valid && !hasControl(text)) {
    const std::vector<char32_t> given = codePoints(text);
    if (std::none_of(given.begin(), given.end(), hidesOrReorders)) FUZZ_CHECK(safe == text);
  }
  return 0;
}
