#pragma once

#include <string>
#include <string_view>

namespace brenvik {

// The text in double quotes with Go-style escapes: \" \\ \n \t ..., other
// control characters and invalid UTF-8 bytes as \xNN, non-printing code
// points as \uNNNN. For showing outside text inside error messages.
std::string quoteText(std::string_view text);

}  // namespace brenvik
