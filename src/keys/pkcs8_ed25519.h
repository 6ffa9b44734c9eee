#pragma once

#include <botan/secmem.h>

#include <optional>

#include "keys/pem_block.h"

namespace brenvik::keys {

// libssh 0.10 reads an ed25519 key from a PKCS#8 block ("PRIVATE KEY", or
// "ENCRYPTED PRIVATE KEY" with its passphrase) through OpenSSL, but signs
// only with keys of its own ed25519 code, which it makes from OpenSSH's
// container: such a key is offered, accepted by the server, and then fails
// to sign ("Out of memory"). This reads the block with Botan and writes the
// key into an unencrypted OpenSSH container for libssh instead.
//
// The container's PEM text, NUL-terminated and wiped on free; nullopt when
// the block is not a PKCS#8 ed25519 key that the passphrase opens.
std::optional<Botan::secure_vector<char>> pkcs8Ed25519AsOpenSSH(const PEMBlock& block,
                                                                const char* passphrase);

// True for the two PEM types of a PKCS#8 key.
bool isPKCS8Type(std::string_view pemType);

}  // namespace brenvik::keys
