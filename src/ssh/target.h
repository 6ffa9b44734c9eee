#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace brenvik::ssh {

// Where to connect, as the command line names it.
struct Target {
  std::string user;
  std::string host;                   // as typed, brackets of an IPv6 literal included
  std::optional<std::uint16_t> port;  // only when the target itself gives one
  bool userTyped = false;             // the user came from the target, not the local default

  bool operator==(const Target&) const = default;
};

// Reads a target the way ssh does:
//   host, user@host              the user defaults to `localUser`; the host
//                                is everything after the last "@"
//   user@[v6addr], user@v6addr   an IPv6 literal, bare or in brackets
//   [host]:port, user@[host]:port
//   ssh://[user@]host[:port][/]  user percent-decoded, ";params" ignored
// A port after a bare host name ("web01:2222") is refused: ssh would take
// it as part of the name. Empty users and hosts, control characters and a
// leading "-" are refused too, so that nothing reaches the network layer
// that it would reject with a less helpful message.
Result<Target> parseTarget(std::string_view target, std::string_view localUser);

// The same with the user name of the process's real user as the default.
Result<Target> parseTarget(std::string_view target);

// A port number 1-65535 in decimal.
Result<std::uint16_t> parsePort(std::string_view text);

// The login name of the process's real user (from the password database).
Result<std::string> localUserName();

// The host as the network layer needs it: an IPv6 literal typed in square
// brackets loses them ("[::1]" -> "::1"); anything else is returned as is.
std::string dialHost(std::string_view typedHost);

}  // namespace brenvik::ssh
