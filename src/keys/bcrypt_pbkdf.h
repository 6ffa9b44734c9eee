#pragma once

#include <botan/secmem.h>

#include <cstdint>
#include <span>

#include "core/error.h"

namespace brenvik::keys {

// OpenSSH's bcrypt_pbkdf: `keyLen` bytes derived from the password and salt
// with `rounds` iterations of the bcrypt hash per 32-byte block, the blocks'
// bytes interleaved in the output.
Result<Botan::secure_vector<uint8_t>> bcryptPBKDF(std::span<const uint8_t> password,
                                                  std::span<const uint8_t> salt, int64_t rounds,
                                                  int64_t keyLen);

// One bcrypt hash: EksBlowfish keyed with the two SHA-512 digests, then 64
// encryptions of "OxychromaticBlowfishSwatDynamite", written with each
// 32-bit word's bytes reversed.
void bcryptHash(std::span<uint8_t, 32> out, std::span<const uint8_t, 64> passwordDigest,
                std::span<const uint8_t, 64> saltDigest);

}  // namespace brenvik::keys
