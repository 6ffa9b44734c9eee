#pragma once

#include <string_view>

namespace brenvik::parser {

// Whether an object key names the field `name` (lower-case ASCII letters and
// '_') the way a standard JSON decoder matches keys to record fields when no
// key matches exactly: letter case ignored under Unicode simple folding, so
// that also U+212A KELVIN SIGN stands for "k", U+017F LONG S for "s", and
// U+0130/U+0131 (dotted capital and dotless small i) for "i".
bool keyFoldEquals(std::string_view key, std::string_view name);

// Index of the first of names that key names: an exact match preferred,
// else a folded one. names.size() when none.
template <std::size_t N>
std::size_t matchKey(std::string_view key, const std::string_view (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (key == names[i]) return i;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (keyFoldEquals(key, names[i])) return i;
  }
  return N;
}

}  // namespace brenvik::parser
