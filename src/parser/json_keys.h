#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace brenvik::parser {

// Whether an object key names the field `name` (lower-case ASCII letters and
// '_') the way a standard JSON decoder matches keys to record fields when no
// key matches exactly: letter case ignored under Unicode simple folding, so
// that also U+212A KELVIN SIGN stands for "k", U+017F LONG S for "s", and
// U+0130/U+0131 (dotted capital and dotless small i) for "i".
bool keyFoldEquals(std::string_view key, std::string_view name);

// Whether key could fold to a lower-case name without being equal to it:
// it holds an upper-case ASCII letter or a non-ASCII byte.
inline bool mayFold(std::string_view key) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t i = 0;
  // Eight bytes at a time: a byte with its high bit set, or one from 'A'
  // to 'Z' (seven-bit byte + 0x3F reaches bit 7 from 'A' on, + 0x25 from
  // '[' on).
  for (; i + 8 <= key.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, key.data() + i, 8);
    std::uint64_t low = w & ~kHigh;
    std::uint64_t upper = (low + 0x3F3F3F3F3F3F3F3Full) & ~(low + 0x2525252525252525ull);
    if ((w | upper) & kHigh) return true;
  }
  if (i < key.size() && key.size() >= 8) {
    // The last eight bytes, overlapping the ones already seen.
    std::uint64_t w;
    std::memcpy(&w, key.data() + key.size() - 8, 8);
    std::uint64_t low = w & ~kHigh;
    std::uint64_t upper = (low + 0x3F3F3F3F3F3F3F3Full) & ~(low + 0x2525252525252525ull);
    return ((w | upper) & kHigh) != 0;
  }
  for (; i < key.size(); ++i) {
    char c = key[i];
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The first letters of names as a bit set over 'a' to 'z'.
template <std::size_t N>
constexpr std::uint32_t firstLetters(const std::string_view (&names)[N]) {
  std::uint32_t mask = 0;
  for (const auto& name : names) mask |= 1u << (name[0] - 'a');
  return mask;
}

// Whether a key's first byte rules out every name: an ASCII byte that is
// not, in either case, one of the names' first letters.
inline bool firstByteRulesOut(std::string_view key, std::uint32_t letters) {
  if (key.empty()) return true;
  unsigned char c = static_cast<unsigned char>(key[0]);
  if (c >= 0x80) return false;
  c |= 0x20;
  if (c < 'a' || c > 'z') return true;
  return (letters & (1u << (c - 'a'))) == 0;
}

// Index of the first of names that key names folded, names.size() when
// none. For keys that matched no name exactly.
template <std::size_t N>
std::size_t matchFolded(std::string_view key, const std::string_view (&names)[N], std::uint32_t letters) {
  if (firstByteRulesOut(key, letters) || !mayFold(key)) return N;
  for (std::size_t i = 0; i < N; ++i) {
    if (keyFoldEquals(key, names[i])) return i;
  }
  return N;
}

}  // namespace brenvik::parser
