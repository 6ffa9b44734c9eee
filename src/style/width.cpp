#include "style/width.h"

#include <utf8proc.h>

namespace brenvik::style {
namespace {

// Length of the escape sequence starting at text[i] (text[i] == ESC).
size_t escapeLength(std::string_view text, size_t i) {
  size_t j = i + 1;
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
  return 2;  // two-byte sequence such as ESC 7
}

// Decodes one character at text[i]: its byte length and cell width.
void nextChar(std::string_view text, size_t i, size_t& len, int& width) {
  utf8proc_int32_t cp = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i);
  const utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  if (n <= 0) {
    len = 1;
    width = 1;
    return;
  }
  len = static_cast<size_t>(n);
  width = cp < 0x20 || cp == 0x7F ? 0 : utf8proc_charwidth(cp);
}

}  // namespace

int displayWidth(std::string_view text) {
  int total = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      i += escapeLength(text, i);
      continue;
    }
    size_t len = 0;
    int width = 0;
    nextChar(text, i, len, width);
    total += width;
    i += len;
  }
  return total;
}

std::string truncateToWidth(std::string_view text, int cells) {
  std::string out;
  out.reserve(text.size());
  int used = 0;
  bool full = false;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      const size_t n = escapeLength(text, i);
      out.append(text.substr(i, n));  // escapes are kept even past the cut
      i += n;
      continue;
    }
    size_t len = 0;
    int width = 0;
    nextChar(text, i, len, width);
    if (!full && used + width > cells) full = true;
    if (!full) {
      out.append(text.substr(i, len));
      used += width;
    }
    i += len;
  }
  return out;
}

}  // namespace brenvik::style
