#pragma once

#include <libssh/libssh.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace brenvik::ssh {

// The name a host is listed under in known_hosts: the bare (lower-cased)
// host for port 22, "[host]:port" otherwise.
std::string knownHostsEntryName(std::string_view host, int port);

// True when a line of the known_hosts text marks this key as revoked for the
// entry name: "@revoked patterns type base64", with plain, wildcard, negated
// and hashed ("|1|salt|hash") patterns.
bool isRevoked(std::string_view knownHostsText, std::string_view entryName, std::string_view keyType,
               std::string_view keyBase64);

// Accepts the server only when the known_hosts file lists exactly the key it
// presented for the host (and no @revoked line names that key). Every refusal
// says what is wrong, for which entry, in which file, and what to do.
Status checkHostKey(ssh_session session, std::string_view dialHost, int port,
                    const std::string& knownHostsPath);

}  // namespace brenvik::ssh
