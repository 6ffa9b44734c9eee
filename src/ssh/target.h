#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace brenvik::ssh {

// The two pieces of a "user@host" target.
struct Target {
  std::string user;
  std::string host;  // as typed, brackets of an IPv6 literal included
};

// Splits the target at its first "@": the user is what precedes it, the host
// all the rest (later "@" included). Neither piece is checked for emptiness.
Result<Target> parseTarget(std::string_view target);

// The host as the network layer needs it: an IPv6 literal typed in square
// brackets loses them ("[::1]" -> "::1"); anything else is returned as is.
std::string dialHost(std::string_view typedHost);

}  // namespace brenvik::ssh
