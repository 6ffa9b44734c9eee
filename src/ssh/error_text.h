#pragma once

#include <string>
#include <string_view>

namespace brenvik::ssh {

// libssh's text for a failed connect, handshake or login (ssh_get_error) in
// plain words, saying what failed and what to do:
//   "Failed to resolve hostname web1 (Name or service not known)"
//     -> cannot resolve host name "web1" (name or service not known); check the name or ~/.ssh/config
//   "kex error : no match for method kex algos: server [a,b], client [c,d]"
//     -> brenvik and the host share no key exchange method (the host offers a, b); ...
// A text it does not know comes back as it is, and so does its tail where a
// plain start is followed by libssh's own detail. Pure: no libssh call.
std::string plainSSHError(std::string_view libsshText);

}  // namespace brenvik::ssh
