#pragma once

#include <string_view>

#include "core/error.h"
#include "keys/ssh_key.h"

namespace brenvik::keys {

// Asks for the passphrase of an encrypted key on the terminal (up to three
// attempts, prompts and per-attempt messages on standard error) and
// decrypts the key with it.
Result<SSHKey> unlockWithPassphrase(std::string_view path, std::string_view fileBytes);

// Decrypts a key with a passphrase: OpenSSH keys under AES-256-GCM here,
// everything else through libssh.
Result<SSHKey> parsePrivateKeyWithPassphrase(std::string_view fileBytes, std::string_view passphrase);

}  // namespace brenvik::keys
