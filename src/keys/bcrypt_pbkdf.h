#pragma once

#include <botan/secmem.h>

#include <cstdint>
#include <span>

#include "core/error.h"

namespace brenvik::keys {

// OpenSSH's bcrypt_pbkdf: `keyLen` bytes derived from the password and salt
// with `rounds` iterations of the bcrypt hash per 32-byte block, the blocks'
// bytes interleaved in the output. The arguments are checked in order
// (rounds at least 1, a password, a salt of 1 to 2^20 bytes, 0 to 1024 key
// bytes); Botan's Bcrypt-PBKDF does the work.
Result<Botan::secure_vector<uint8_t>> bcryptPBKDF(std::span<const uint8_t> password,
                                                  std::span<const uint8_t> salt, int64_t rounds,
                                                  int64_t keyLen);

}  // namespace brenvik::keys
