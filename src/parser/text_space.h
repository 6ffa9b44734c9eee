#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace brenvik::parser {

// Length in bytes of the Unicode white-space character (White_Space
// property: tab to carriage return, blank, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) that starts at
// pos, or 0 when none starts there. Invalid UTF-8 is never white space.
std::size_t spaceAt(std::string_view text, std::size_t pos);

// Length of the white-space character that ends just before end, or 0.
std::size_t spaceBefore(std::string_view text, std::size_t end);

// text without Unicode white space at both ends.
std::string_view trimSpace(std::string_view text);

// The runs of non-white-space characters of text, in order.
void splitFields(std::string_view text, std::vector<std::string_view>& out);

}  // namespace brenvik::parser
