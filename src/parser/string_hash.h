#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace brenvik::parser {

namespace short_text {

inline std::uint64_t load64(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint32_t load32(const char* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace short_text

// Hash for string-keyed maps that can be looked up by string_view
// without building a std::string first. Keys are short texts (hosts,
// client addresses, request paths), so the work is shaped for them: up to
// 16 bytes are read as four 4-byte words that overlap as the length needs
// (no loop, and one length test that a stream of addresses always answers
// alike), longer keys 16 bytes at a time and their last 16 overlapping.
// Each 16 bytes go through one 64×64→128-bit multiply whose halves are
// folded, and a last such multiply takes the length: the low bits, which
// the power-of-two maps use as the home slot, and the high ones, their
// tags, depend on every byte.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const {
    using short_text::load32;
    using short_text::load64;
    const char* p = s.data();
    const std::size_t n = s.size();
    std::uint64_t seed = kSeed0;
    std::uint64_t a, b;
    if (n <= 16) {
      if (n >= 4) {
        const std::size_t q = (n >> 3) << 2;  // 0 below 8 bytes, else 4
        a = (std::uint64_t(load32(p)) << 32) | load32(p + q);
        b = (std::uint64_t(load32(p + n - 4)) << 32) | load32(p + n - 4 - q);
      } else if (n > 0) {
        a = (std::uint64_t(static_cast<unsigned char>(p[0])) << 16) |
            (std::uint64_t(static_cast<unsigned char>(p[n >> 1])) << 8) |
            static_cast<unsigned char>(p[n - 1]);
        b = 0;
      } else {
        a = b = 0;
      }
    } else {
      const char* q = p;
      for (std::size_t left = n; left > 16; left -= 16, q += 16)
        seed = fold(load64(q) ^ kSeed1, load64(q + 8) ^ seed);
      a = load64(p + n - 16);
      b = load64(p + n - 8);
    }
    return std::size_t(fold(fold(a ^ kSeed1, b ^ seed) ^ n, kSeed2));
  }

 private:
  static constexpr std::uint64_t kSeed0 = 0x9E3779B97F4A7C15ull;
  static constexpr std::uint64_t kSeed1 = 0xD6E8FEB86659FD93ull;
  static constexpr std::uint64_t kSeed2 = 0xA0761D6478BD642Full;
  // The 128-bit product's halves folded into one word.
  static std::uint64_t fold(std::uint64_t x, std::uint64_t y) noexcept {
    const unsigned __int128 m = static_cast<unsigned __int128>(x) * y;
    return std::uint64_t(m) ^ std::uint64_t(m >> 64);
  }
};

// Whether n bytes at a and at b are the same, for short keys whose hashes
// agreed: up to 16 bytes as two overlapping words (8-byte or 4-byte ones,
// or the first, middle and last byte), longer ones 8 bytes at a time and
// the last 8 overlapping; no call and no per-byte loop.
inline bool sameBytes(const char* a, const char* b, std::size_t n) noexcept {
  using short_text::load32;
  using short_text::load64;
  if (n > 16) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load64(a + i) != load64(b + i)) return false;
    }
    return load64(a + n - 8) == load64(b + n - 8);
  }
  if (n >= 8) return ((load64(a) ^ load64(b)) | (load64(a + n - 8) ^ load64(b + n - 8))) == 0;
  if (n >= 4) return ((load32(a) ^ load32(b)) | (load32(a + n - 4) ^ load32(b + n - 4))) == 0;
  if (n == 0) return true;
  return a[0] == b[0] && a[n >> 1] == b[n >> 1] && a[n - 1] == b[n - 1];
}

}  // namespace brenvik::parser
