#include "parser/json_keys.h"

namespace brenvik::parser {

namespace {

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// The ASCII capital that the non-ASCII character at key[i] folds to, with
// its length; {0, 0} when it folds to no ASCII letter.
struct Folded {
  char letter;
  std::size_t length;
};
Folded foldNonAscii(std::string_view key, std::size_t i) {
  std::string_view rest = key.substr(i);
  if (rest.starts_with("\xE2\x84\xAA")) return {'K', 3};  // U+212A KELVIN SIGN
  if (rest.starts_with("\xC5\xBF")) return {'S', 2};      // U+017F LATIN SMALL LETTER LONG S
  if (rest.starts_with("\xC4\xB0")) return {'I', 2};      // U+0130 LATIN CAPITAL LETTER I WITH DOT ABOVE
  if (rest.starts_with("\xC4\xB1")) return {'I', 2};      // U+0131 LATIN SMALL LETTER DOTLESS I
  return {0, 0};
}

}  // namespace

bool keyFoldEquals(std::string_view key, std::string_view name) {
  if (key.size() < name.size() || key.size() > 3 * name.size()) return false;
  std::size_t j = 0;
  for (std::size_t i = 0; i < key.size();) {
    if (j == name.size()) return false;
    const char want = upperAscii(name[j]);
    if (static_cast<unsigned char>(key[i]) < 0x80) {
      if (upperAscii(key[i]) != want) return false;
      ++i;
    } else {
      Folded f = foldNonAscii(key, i);
      if (f.length == 0 || f.letter != want) return false;
      i += f.length;
    }
    ++j;
  }
  return j == name.size();
}

}  // namespace brenvik::parser
