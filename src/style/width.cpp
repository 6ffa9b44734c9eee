#include "style/width.h"

#include <utf8proc.h>

#include <utility>
#include <vector>

#include "core/utf8.h"
#include "style/text_scan.h"

namespace brenvik::style {
namespace detail {

std::size_t escapeLength(std::string_view text, std::size_t i) {
  std::size_t j = i + 1;
  if (j >= text.size()) return 1;
  const char kind = text[j];
  if (kind == '[') {  // CSI: parameters and intermediates, then a final byte
    for (++j; j < text.size(); ++j) {
      const auto c = static_cast<unsigned char>(text[j]);
      if (c >= 0x40 && c <= 0x7E) return j - i + 1;
    }
    return text.size() - i;
  }
  if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {  // string, ends BEL or ST
    for (++j; j < text.size(); ++j) {
      if (text[j] == '\a') return j - i + 1;
      if (text[j] == '\x1b' && j + 1 < text.size() && text[j + 1] == '\\') return j - i + 2;
    }
    return text.size() - i;
  }
  // The second byte of an escape is printable ASCII. Before anything else (a
  // character's first byte, a control, another ESC) the ESC stands alone, so
  // that it never takes half a character or the start of the next sequence.
  const auto second = static_cast<unsigned char>(kind);
  if (second < 0x20 || second > 0x7E) return 1;
  return 2;  // two-byte sequence such as ESC 7
}

Glyph nextGlyph(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return {1, b < 0x20 || b == 0x7F ? 0 : 1};
  // Box drawing, block elements and shades (U+2500 to U+259F), the bulk
  // of a frame, are one cell each: no table look-up.
  if (b == 0xE2 && i + 2 < text.size()) {
    const auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
    if (b1 >= 0x94 && b1 <= 0x96 && (b2 & 0xC0) == 0x80) return {3, 1};
  }
  const UTF8Char c = decodeUTF8(text, i);
  if (c.status != UTF8Status::kValid) return {1, 1};
  const char32_t cp = c.codePoint;
  const int width =
      cp < 0xA0 ? 0 : utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));  // C1 controls draw nothing
  return {c.length, width};
}

bool isSGR(std::string_view escape) {
  return escape.size() >= 3 && escape[0] == '\x1b' && escape[1] == '[' && escape.back() == 'm';
}

bool isSGRReset(std::string_view escape) { return escape == "\x1b[0m" || escape == "\x1b[m"; }

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace detail

int displayWidth(std::string_view text) {
  int total = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      i += detail::escapeLength(text, i);
      continue;
    }
    const detail::Glyph g = detail::nextGlyph(text, i);
    total += g.width;
    i += g.len;
  }
  return total;
}

std::string truncateToWidth(std::string_view text, int cells) {
  std::string out;
  out.reserve(text.size());
  int used = 0;
  bool full = false;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      const std::size_t n = detail::escapeLength(text, i);
      out.append(text.substr(i, n));  // escapes are kept even past the cut
      i += n;
      continue;
    }
    const detail::Glyph g = detail::nextGlyph(text, i);
    if (!full && used + g.width > cells) full = true;
    if (!full) {
      out.append(text.substr(i, g.len));
      used += g.width;
    }
    i += g.len;
  }
  return out;
}

std::string truncateWithEllipsis(std::string_view text, int cells) {
  if (displayWidth(text) <= cells) return std::string(text);
  if (cells < 1) return {};
  return truncateToWidth(text, cells - 1) + "\u2026";  // "…", one cell
}

std::string truncateMiddle(std::string_view text, int cells) {
  if (displayWidth(text) <= cells) return std::string(text);
  if (cells < 1) return {};
  const int tailCells = cells / 2;
  const int headCells = cells - 1 - tailCells;
  // The glyphs of the text, to take the tail from the end; a zero-width
  // mark belongs to the character before it, so the tail starts at a base.
  std::vector<std::pair<std::size_t, int>> glyphs;  // start byte, width
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = text[i] == '\x1b' ? detail::escapeLength(text, i) : detail::nextGlyph(text, i).len;
    glyphs.emplace_back(i, text[i] == '\x1b' ? 0 : detail::nextGlyph(text, i).width);
    i += n;
  }
  std::size_t tailStart = text.size();
  int used = 0;
  for (std::size_t k = glyphs.size(); k-- > 0;) {
    if (glyphs[k].second == 0) continue;
    if (used + glyphs[k].second > tailCells) break;
    used += glyphs[k].second;
    tailStart = glyphs[k].first;
  }
  return truncateToWidth(text, headCells) + "\u2026" + std::string(text.substr(tailStart));
}

std::string padRight(std::string text, int cells) {
  const int width = displayWidth(text);
  if (width < cells) text.append(static_cast<std::size_t>(cells - width), ' ');
  return text;
}

}  // namespace brenvik::style
