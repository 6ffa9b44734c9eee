/*
 * Checks decodeUTF8, which reads one character at a given position and reports a status, a length
 * and a code point. A table covers the edges of each sequence length and the ways a sequence can
 * break, a second test moves the position through a text, and the last one encodes each code point
 * up to U+10FFFF and decodes it again. The difference between incomplete and invalid matters to a
 * caller that gets text in pieces: more bytes can complete the first but not the second.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace brenvik {
namespace {

constexpr auto kValid = UTF8Status::kValid;
constexpr auto kIncomplete = UTF8Status::kIncomplete;
constexpr auto kInvalid = UTF8Status::kInvalid;

TEST(DecodeUTF8, DecodesStrictlyAndSaysHowFarABrokenPieceGoes) {
  struct Case {
    const char* name;
    // The NUL case gives its size explicitly, because a string built from a plain literal would
    // end at the zero byte and be empty.
    std::string text;
    // Incomplete needs both that the text ends early and that the bytes so far can begin a
    // character. E2 9C at the end is incomplete, but ED A0 is invalid already, as it could only
    // lead to a surrogate.
    UTF8Status status;
    // For a broken piece, the count of bytes that still formed a possible start, at least 1. E2 9C
    // followed by q gives 2, while E0 80 80 gives 1 because 80 cannot follow E0. The byte that
    // broke the sequence is not counted, so decoding can go on from it.
    std::size_t length;
    char32_t codePoint;  // when valid
  } cases[] = {
      {"ascii", "a", kValid, 1, U'a'},
      {"nul", std::string(1, '\0'), kValid, 1, 0},
      {"two bytes", "\xc3\xa9", kValid, 2, 0xE9},
      {"three bytes", "\xe2\x9c\x93", kValid, 3, 0x2713},
      {"four bytes", "\xf0\x9f\x99\x82", kValid, 4, 0x1F642},
      {"lowest of each length", "\xc2\x80", kValid, 2, 0x80},
      {"lowest three", "\xe0\xa0\x80", kValid, 3, 0x800},
      {"lowest four", "\xf0\x90\x80\x80", kValid, 4, 0x10000},
      {"highest code point", "\xf4\x8f\xbf\xbf", kValid, 4, 0x10FFFF},
      {"last before surrogates", "\xed\x9f\xbf", kValid, 3, 0xD7FF},
      {"first after surrogates", "\xee\x80\x80", kValid, 3, 0xE000},
      {"noncharacter is still a character", "\xef\xbf\xbf", kValid, 3, 0xFFFF},
      {"only the first character", "ab", kValid, 1, U'a'},

      {"overlong two bytes", "\xc0\x80", kInvalid, 1, 0},
      {"overlong two bytes, C1 lead", "\xc1\xbf", kInvalid, 1, 0},
      {"overlong three bytes", "\xe0\x80\x80", kInvalid, 1, 0},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", kInvalid, 1, 0},
      {"high surrogate", "\xed\xa0\x80", kInvalid, 1, 0},
      {"low surrogate", "\xed\xbf\xbf", kInvalid, 1, 0},
      {"above U+10FFFF", "\xf4\x90\x80\x80", kInvalid, 1, 0},
      {"lead byte beyond F4", "\xf5\x80\x80\x80", kInvalid, 1, 0},
      {"stray continuation", "\x80", kInvalid, 1, 0},
      {"byte ff", "\xff", kInvalid, 1, 0},
      {"broken after the lead", "\xc3q", kInvalid, 1, 0},
      {"broken after two bytes", "\xe2\x9cq", kInvalid, 2, 0},
      {"broken after three bytes", "\xf0\x9f\x99q", kInvalid, 3, 0},
      {"lead after a lead", "\xe2\xe2\x9c\x93", kInvalid, 1, 0},

      {"half of two", "\xc3", kIncomplete, 1, 0},
      {"two of three", "\xe2\x9c", kIncomplete, 2, 0},
      {"three of four", "\xf0\x9f\x99", kIncomplete, 3, 0},
      {"start of a surrogate is no start", "\xed\xa0", kInvalid, 1, 0},
      {"start of an overlong is no start", "\xe0\x80", kInvalid, 1, 0},
      {"start beyond U+10FFFF is no start", "\xf4\x90", kInvalid, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UTF8Char got = decodeUTF8(c.text, 0);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.length, c.length);
    // Without a valid character the code point means nothing; the zeros in those rows are not
    // compared.
    if (c.status == kValid) {
      EXPECT_EQ(got.codePoint, c.codePoint);
    }
  }
}

// The position counts: a character in the middle decodes, a piece at the
// end is incomplete however long the text before it.
TEST(DecodeUTF8, DecodesAtAPosition) {
  // By byte offset: x at 0, C3 A9 at 1 and 2, y at 3, and the unfinished E2 9C at 4 and 5.
  const std::string text = "x\xc3\xa9y\xe2\x9c";
  EXPECT_EQ(decodeUTF8(text, 1).codePoint, 0xE9u);
  EXPECT_EQ(decodeUTF8(text, 1).length, 2u);
  EXPECT_EQ(decodeUTF8(text, 3).codePoint, U'y');
  EXPECT_EQ(decodeUTF8(text, 4).status, kIncomplete);
  EXPECT_EQ(decodeUTF8(text, 4).length, 2u);
  EXPECT_EQ(decodeUTF8(text, 2).status, kInvalid);  // a continuation byte
}

// Every code point encodes and decodes back; every surrogate encoded anyway
// is refused.
TEST(DecodeUTF8, RoundTripsEveryCodePoint) {
  // Written out here so that the decoder is checked against separate code. It picks the shortest
  // form and does not refuse surrogates, which the loop needs in order to test them.
  auto encode = [](char32_t cp) {
    std::string s;
    if (cp < 0x80) {
      s += char(cp);
    } else if (cp < 0x800) {
      s += char(0xC0 | (cp >> 6));
      s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // The lead byte takes the top four bits and two more bytes take six each: 0x2713 gives E2,
      // 9C, 93.
      s += char(0xE0 | (cp >> 12));
      s += char(0x80 | ((cp >> 6) & 0x3F));
      s += char(0x80 | (cp & 0x3F));
    } else {
      s += char(0xF0 | (cp >> 18));
      s += char(0x80 | ((cp >> 12) & 0x3F));
      s += char(0x80 | ((cp >> 6) & 0x3F));
      s += char(0x80 | (cp & 0x3F));
    }
    return s;
  };
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const std::string s = encode(cp);
    const UTF8Char got = decodeUTF8(s, 0);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    // ASSERT stops at the first wrong code point; otherwise a broken decoder could print over a
    // million failures.
    ASSERT_EQ(got.status, surrogate ? kInvalid : kValid) << std::hex << unsigned(cp);
    if (surrogate) continue;
    ASSERT_EQ(got.codePoint, cp);
    // The whole encoding must be consumed, not just a part that happens to give the right value.
    ASSERT_EQ(got.length, s.size());
  }
}

}  // namespace
}  // namespace brenvik
