#include "core/utf8.h"

#include <utf8proc.h>

namespace brenvik {
namespace {

bool inRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Tells an unfinished character at the end of the text from ill-formed
// bytes, after utf8proc refused the bytes at text[pos]: the lead byte
// decides the length and the range of the second byte (Unicode's table of
// well-formed byte sequences), later bytes are continuation bytes.
UTF8Char classifyRefused(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (inRange(lead, 0xC2, 0xDF)) {
    need = 2;
  } else if (inRange(lead, 0xE0, 0xEF)) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;  // below: overlong
    if (lead == 0xED) hi = 0x9F;  // above: surrogates
  } else if (inRange(lead, 0xF0, 0xF4)) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;  // below: overlong
    if (lead == 0xF4) hi = 0x8F;  // above: beyond U+10FFFF
  } else {
    return {0, 1, UTF8Status::kInvalid};
  }
  std::size_t k = 1;
  for (; k < need && pos + k < text.size(); ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    if (k == 1 ? !inRange(b, lo, hi) : !inRange(b, 0x80, 0xBF)) return {0, k, UTF8Status::kInvalid};
  }
  if (k < need) return {0, k, UTF8Status::kIncomplete};
  return {0, 1, UTF8Status::kInvalid};  // utf8proc refused what looks whole: trust it
}

}  // namespace

UTF8Char decodeUTF8(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {0, 0, UTF8Status::kIncomplete};
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, UTF8Status::kValid};
  utf8proc_int32_t cp = -1;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
  const utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) return classifyRefused(text, pos);
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n), UTF8Status::kValid};
}

}  // namespace brenvik
