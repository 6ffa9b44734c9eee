#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "keys/ssh_key.h"

namespace brenvik::keys {

// True for an OpenSSH private-key file under aes256-gcm@openssh.com.
bool isGCMEncryptedKey(std::string_view fileBytes);

// Decrypts an OpenSSH private key under aes256-gcm@openssh.com (bcrypt KDF,
// 16-byte tag after the sealed section) and parses the result as an
// unencrypted OpenSSH key.
Result<SSHKey> parseGCMKey(std::string_view fileBytes, std::span<const uint8_t> passphrase);

}  // namespace brenvik::keys
