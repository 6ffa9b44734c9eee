#include "parser/string_hash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace brenvik::parser {
namespace {

// Every byte of a key counts, at every length the hash reads differently
// (none, 1..3 bytes, overlapping 4-byte words, 16-byte blocks with the
// last overlapping): a one-bit change anywhere gives another hash, and
// sameBytes tells the two apart, wherever the texts lie in memory.
TEST(StringHash, EveryByteCounts) {
  const StringHash hash;
  for (std::size_t n = 0; n <= 70; ++n) {
    SCOPED_TRACE(n);
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += char('a' + (i * 7) % 26);
    const std::string padded = "xyz" + text;  // the same bytes at another alignment
    const std::string_view copy(padded.data() + 3, n);
    EXPECT_EQ(hash(text), hash(copy));
    EXPECT_TRUE(sameBytes(text.data(), copy.data(), n));
    for (std::size_t at = 0; at < n; ++at) {
      for (const unsigned char bit : {0x01, 0x20, 0x80}) {
        std::string other = text;
        other[at] = char(static_cast<unsigned char>(other[at]) ^ bit);
        ASSERT_NE(hash(other), hash(text)) << "byte " << at << " bit " << int(bit);
        ASSERT_FALSE(sameBytes(other.data(), copy.data(), n)) << "byte " << at << " bit " << int(bit);
      }
    }
  }
  // A key and the same key with one more byte, zero or not.
  EXPECT_NE(hash(std::string_view("ab")), hash(std::string_view("ab\0", 3)));
  EXPECT_NE(hash(std::string_view("")), hash(std::string_view("\0", 1)));
}

// The keys a server's log holds, 16,384 of a kind, spread over 65,536
// buckets by each 16 bits of the hash (the low ones are the maps' home
// slots, the others their tags and checks) as random values would be: the
// buckets taken within 200 of the 14,498 expected (about five standard
// deviations), and no two keys alike in the top 32 bits more than twice.
TEST(StringHash, RealisticKeysSpreadOverEveryBitRange) {
  struct Family {
    const char* name;
    std::function<std::string(int)> key;
  };
  const Family families[] = {
      {"IPv4 of a /16",
       [](int i) { return "10.7." + std::to_string(i / 256) + "." + std::to_string(i % 256); }},
      {"IPv6 of a /64",
       [](int i) {
         char buf[64];
         std::snprintf(buf, sizeof buf, "2001:db8:85a3::%x:%x", i / 97, i % 97);
         return std::string(buf);
       }},
      {"numbered paths", [](int i) { return "/api/v1/items/" + std::to_string(i); }},
      {"hosts", [](int i) { return "site" + std::to_string(i) + ".example.com"; }},
      {"long paths",
       [](int i) { return "/static/assets/build/chunks/vendor-" + std::to_string(i * 7919) + ".js"; }},
      {"two bytes",
       [](int i) {
         return std::string{char(' ' + i % 128), char(' ' + i / 128)};
       }},
  };
  constexpr int kKeys = 16384;
  constexpr double kBuckets = 65536;
  const double expected = kBuckets * (1 - std::exp(-kKeys / kBuckets));
  const StringHash hash;
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    std::vector<std::uint64_t> hashes;
    std::set<std::string> keys;
    for (int i = 0; i < kKeys; ++i) {
      const std::string k = f.key(i);
      keys.insert(k);
      hashes.push_back(hash(k));
    }
    ASSERT_EQ(keys.size(), std::size_t(kKeys));
    for (int shift = 0; shift < 64; shift += 16) {
      std::set<std::uint64_t> taken;
      for (const std::uint64_t h : hashes) taken.insert((h >> shift) & 0xFFFF);
      EXPECT_NEAR(double(taken.size()), expected, 200) << "bits " << shift << ".." << shift + 15;
    }
    std::set<std::uint64_t> tops;
    for (const std::uint64_t h : hashes) tops.insert(h >> 32);
    EXPECT_GE(tops.size(), std::size_t(kKeys - 2));
  }
}

}  // namespace
}  // namespace brenvik::parser
