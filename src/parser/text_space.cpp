/*
 * Finds Unicode white space in UTF-8 text and uses it to trim and split. The forward test spaceAt
 * does all the decoding: spaceBefore tries it one, two and three bytes back, and the trimming and
 * splitting loops advance by the length it returns, zero meaning stop. Results are views into the
 * caller's text, so that text must outlive them.
 */
#include "parser/text_space.h"

namespace brenvik::parser {

namespace {

bool isSpaceRune(char32_t r) {
  switch (r) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

unsigned char byteAt(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t spaceAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  unsigned char c = byteAt(text, pos);
  if (c < 0x80) return isSpaceRune(c) ? 1 : 0;
  // Every non-ASCII space is a two-byte (U+0085, U+00A0) or a three-byte
  // (U+1680 and up) sequence.
  if (c == 0xC2 && pos + 1 < text.size()) {
    unsigned char c1 = byteAt(text, pos + 1);
    return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
  }
  if ((c == 0xE1 || c == 0xE2 || c == 0xE3) && pos + 2 < text.size()) {
    unsigned char c1 = byteAt(text, pos + 1), c2 = byteAt(text, pos + 2);
    if (!isContinuation(c1) || !isContinuation(c2)) return 0;
    // E2 80 83 gives 0x2000 | 0 | 3 = 0x2003, a space, so 3 is returned. Leads E1 to E3 cannot
    // form overlong sequences, so no check for those is needed.
    char32_t r = (char32_t(c & 0x0F) << 12) | (char32_t(c1 & 0x3F) << 6) | char32_t(c2 & 0x3F);
    return isSpaceRune(r) ? 3 : 0;
  }
  return 0;
}

std::size_t spaceBefore(std::string_view text, std::size_t end) {
  if (end == 0 || end > text.size()) return 0;
  if (byteAt(text, end - 1) < 0x80) return spaceAt(text, end - 1);
  // The length must match exactly: a blank followed by a stray 0x80 yields 1 here, and that blank
  // does not finish at end.
  if (end >= 2 && spaceAt(text, end - 2) == 2) return 2;
  if (end >= 3 && spaceAt(text, end - 3) == 3) return 3;
  return 0;
}

std::string_view trimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (std::size_t n = spaceAt(text, begin)) begin += n;
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t n = spaceBefore(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

void splitFields(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    while (std::size_t n = spaceAt(text, i)) i += n;
    if (i >= text.size()) break;
    // The run can be walked byte by byte, since a continuation byte never starts a space.
    std::size_t start = i;
    while (i < text.size() && spaceAt(text, i) == 0) ++i;
    out.push_back(text.substr(start, i - start));
  }
}

}  // namespace brenvik::parser
