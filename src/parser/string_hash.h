#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace brenvik::parser {

// Hash for string-keyed maps that can be looked up by string_view
// without building a std::string first. Keys are short texts (hosts,
// client addresses, request paths): a multiply-mix over 8-byte words is enough and much
// cheaper than the library's byte-wise hash. Its low bits are well mixed,
// as the power-of-two count map needs.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = s.size() * kMul;
    const char* p = s.data();
    std::size_t n = s.size();
    for (; n > 8; p += 8, n -= 8) h = mix(h ^ load64(p));
    // The last one to eight bytes, read without a byte loop: two
    // overlapping words, or the first, middle and last byte.
    std::uint64_t tail;
    if (n >= 4) {
      tail = (std::uint64_t(load32(p)) << 32) | load32(p + n - 4);
    } else if (n > 0) {
      tail = (std::uint64_t(static_cast<unsigned char>(p[0])) << 16) |
             (std::uint64_t(static_cast<unsigned char>(p[n / 2])) << 8) |
             static_cast<unsigned char>(p[n - 1]);
    } else {
      tail = 0;
    }
    return std::size_t(mix(h ^ tail));
  }

 private:
  static std::uint64_t load64(const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  static std::uint32_t load32(const char* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static std::uint64_t mix(std::uint64_t x) noexcept {
    unsigned __int128 m = static_cast<unsigned __int128>(x) * 0x9E3779B97F4A7C15ull;
    return std::uint64_t(m) ^ std::uint64_t(m >> 64);
  }
};

}  // namespace brenvik::parser
