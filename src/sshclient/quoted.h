#pragma once

#include <string>
#include <string_view>

namespace brenvik::sshclient {

// The text in double quotes with escapes: \" \\ \a \b \f \n \r \t \v, other
// control characters and bytes that are not UTF-8 as \xNN, DEL as \x7f.
std::string quoted(std::string_view text);

}  // namespace brenvik::sshclient
