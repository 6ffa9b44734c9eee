#pragma once

#include <cstdint>
#include <cstring>

namespace brenvik::parser {

// Eight text bytes as one little-endian word, the first byte lowest.
inline std::uint64_t loadWord(const void* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// "00000000" as a word.
inline constexpr std::uint64_t kZeroDigits = 0x3030303030303030;

// The bytes of w that are no ASCII digit, each as its top bit: a byte's
// low 7 bits after taking '0' away, plus 0x76, reach the top bit from 10 on
// and never carry into the next byte.
inline std::uint64_t notDigits(std::uint64_t w) {
  const std::uint64_t x = w ^ kZeroDigits;
  return (((x & 0x7F7F7F7F7F7F7F7F) + 0x7676767676767676) | x) & 0x8080808080808080;
}

}  // namespace brenvik::parser
