#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "keys/pem_block.h"

namespace brenvik::keys {

inline constexpr std::string_view kOpenSSHPEMType = "OPENSSH PRIVATE KEY";
inline constexpr std::string_view kOpenSSHMagic{"openssh-key-v1\0", 15};

inline constexpr std::string_view kCipherAes256Gcm = "aes256-gcm@openssh.com";
inline constexpr std::string_view kCipherAes128Gcm = "aes128-gcm@openssh.com";
inline constexpr std::string_view kCipherChaCha20Poly1305 = "chacha20-poly1305@openssh.com";

// The fields of an OpenSSH private-key body after its magic. The spans point
// into the decoded body they were read from.
struct OpenSSHKeyHeader {
  std::string cipherName;
  std::string kdfName;
  std::span<const uint8_t> kdfOpts;
  uint32_t numKeys = 0;
  std::span<const uint8_t> pubKey;
  std::span<const uint8_t> privKeyBlock;
  std::span<const uint8_t> rest;  // trailing bytes: the authentication tag of AEAD ciphers
};

Result<OpenSSHKeyHeader> decodeOpenSSHKeyHeader(std::span<const uint8_t> afterMagic);

// The most bcrypt rounds a key may ask for, far above what anyone uses
// (ssh-keygen writes 16 by default). The field holds up to 2^32 - 1, which
// would keep the KDF running for days on a damaged or hostile key file.
inline constexpr uint32_t kMaxBcryptRounds = 2048;

// The options of the bcrypt KDF (salt, rounds). The salt points into opts.
struct BcryptOptions {
  std::span<const uint8_t> salt;
  uint32_t rounds = 0;
};

// Reads the KDF options of a "bcrypt" key; fails when they are malformed or
// ask for more than kMaxBcryptRounds rounds.
Result<BcryptOptions> decodeBcryptOptions(std::span<const uint8_t> opts);

// Refuses an OpenSSH key whose bcrypt options are malformed or ask for more
// than kMaxBcryptRounds rounds, whatever its cipher; blocks of other types
// and keys without a KDF pass.
Status checkOpenSSHKDF(const PEMBlock& block);

// The cipher name of an OpenSSH private-key block: fails when the body does
// not start with the magic or the name cannot be read.
Result<std::string> openSSHCipherName(const PEMBlock& block);

}  // namespace brenvik::keys
