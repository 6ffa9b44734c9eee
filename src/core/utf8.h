#pragma once

#include <cstddef>
#include <string_view>

namespace brenvik {

enum class UTF8Status {
  kValid,       // a well-formed character
  kIncomplete,  // the text ends inside a character whose bytes so far are well-formed
  kInvalid,     // the bytes there start no well-formed character
};

// One step of decoding UTF-8 at a position of a byte string.
struct UTF8Char {
  char32_t codePoint = 0;  // when kValid
  // kValid: the character's bytes (1 to 4). kIncomplete: the bytes there are
  // (all of the rest of the text). kInvalid: the bytes that go together as
  // one ill-formed piece, at least 1 (a lead byte and the continuation bytes
  // it could take before the byte that breaks it).
  std::size_t length = 0;
  UTF8Status status = UTF8Status::kValid;
};

// Decodes the character at text[pos] (pos < text.size()) strictly: no
// overlong forms, no surrogates (U+D800 to U+DFFF), nothing above U+10FFFF.
UTF8Char decodeUTF8(std::string_view text, std::size_t pos);

}  // namespace brenvik
