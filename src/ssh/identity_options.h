#pragma once

#include <string>
#include <vector>

namespace brenvik::ssh {

// Which key files one hop authenticates with.
struct IdentityOptions {
  std::vector<std::string> files;  // -i files first, then the config's IdentityFile lines, in order;
                                   // empty: ~/.ssh/id_ed25519, id_ecdsa, id_rsa
  bool identitiesOnly = false;     // IdentitiesOnly yes: only these files (and agent keys matching them)

  bool operator==(const IdentityOptions&) const = default;
};

}  // namespace brenvik::ssh
