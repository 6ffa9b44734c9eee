#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenvik::parser {

// Rewrites a JSON text that the strict simdjson parser refuses although a
// standard decoder takes it, so that both decode it alike:
//  - every byte that does not start a valid UTF-8 sequence becomes U+FFFD;
//  - a \u escape that is a lone or unpaired UTF-16 surrogate becomes \uFFFD;
//  - an integer literal beyond the 64-bit range gets ".0" (it then reads as
//    a float, as a standard decoder reads it into a float field);
//  - a number whose magnitude exceeds the 64-bit float range becomes "[]",
//    a value of the wrong type for every decoded field, just as the number
//    is, while an unknown key still skips it.
// Text that is not valid JSON stays invalid. nullopt when nothing changes.
std::optional<std::string> relaxForStrictParser(std::string_view json);

}  // namespace brenvik::parser
