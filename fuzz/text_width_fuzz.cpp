// The display-width functions on any text and width: displayWidth counts at
// most one cell per byte; truncateToWidth keeps text that fits unchanged and
// cuts the rest to at most the width, keeping valid UTF-8 valid; wrapLine's
// pieces each fit the limit (a line that fits comes back alone and
// unchanged); truncateWithEllipsis fits the width and keeps valid UTF-8 valid;
// safeText gives valid UTF-8 without control characters.
#include <algorithm>
#include <string>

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
  if (valid && !hasControl(text)) FUZZ_CHECK(safe == text);
  return 0;
}
