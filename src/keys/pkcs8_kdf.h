#pragma once

#include <cstdint>

#include "core/error.h"
#include "keys/pem_block.h"

namespace brenvik::keys {

// The most PBKDF2 (and PKCS#5/PKCS#12 PBE) iterations an encrypted PKCS#8
// key may ask for: OpenSSL and ssh-keygen -m PKCS8 write 2048, password
// guides ask for up to 1,300,000; the field itself holds any integer.
inline constexpr std::uint64_t kMaxPBKDFIterations = 2'000'000;
// scrypt's cost: N up to 2^20, r up to 32, p up to 16 (OpenSSL's own
// default is N 2^14, r 8, p 1).
inline constexpr std::uint64_t kMaxScryptN = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxScryptR = 32;
inline constexpr std::uint64_t kMaxScryptP = 16;

// Refuses an "ENCRYPTED PRIVATE KEY" block whose key derivation asks for
// more work than the bounds above, before libssh (OpenSSL) runs it; other
// blocks, and structures it does not know, pass (libssh judges those).
Status checkPKCS8KDF(const PEMBlock& block);

}  // namespace brenvik::keys
