#include "keys/bcrypt_pbkdf.h"

#include <botan/blowfish.h>
#include <botan/hash.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace brenvik::keys {

namespace {

constexpr size_t kBlockSize = 32;
constexpr size_t kMaxSaltLength = size_t{1} << 20;
constexpr int64_t kMaxKeyLength = 1024;
constexpr char kMagic[] = "OxychromaticBlowfishSwatDynamite";

std::unique_ptr<Botan::HashFunction> sha512() {
  auto h = Botan::HashFunction::create("SHA-512");
  if (!h) std::abort();  // Botan without SHA-512 cannot run this program
  return h;
}

}  // namespace

void bcryptHash(std::span<uint8_t, 32> out, std::span<const uint8_t, 64> passwordDigest,
                std::span<const uint8_t, 64> saltDigest) {
  Botan::Blowfish blowfish;
  // Salted setup, then 2^6 = 64 rounds of expanding with the salt and then
  // the password (salt first), which is bcrypt_pbkdf's EksBlowfish setup.
  blowfish.salted_set_key(passwordDigest.data(), passwordDigest.size(), saltDigest.data(), saltDigest.size(),
                          6, true);

  static_assert(sizeof(kMagic) - 1 == kBlockSize);
  std::memcpy(out.data(), kMagic, kBlockSize);
  for (int i = 0; i < 64; ++i) blowfish.encrypt_n(out.data(), out.data(), kBlockSize / 8);
  for (size_t i = 0; i < kBlockSize; i += 4) {
    std::swap(out[i], out[i + 3]);
    std::swap(out[i + 1], out[i + 2]);
  }
  blowfish.clear();
}

Result<Botan::secure_vector<uint8_t>> bcryptPBKDF(std::span<const uint8_t> password,
                                                  std::span<const uint8_t> salt, int64_t rounds,
                                                  int64_t keyLen) {
  if (rounds < 1) return fail("bcrypt_pbkdf: number of rounds is too small");
  if (password.empty()) return fail("bcrypt_pbkdf: empty password");
  if (salt.empty() || salt.size() > kMaxSaltLength) return fail("bcrypt_pbkdf: bad salt length");
  if (keyLen > kMaxKeyLength) return fail("bcrypt_pbkdf: keyLen is too large");
  if (keyLen < 0) return fail("bcrypt_pbkdf: keyLen is negative");

  const size_t outLen = static_cast<size_t>(keyLen);
  const size_t numBlocks = (outLen + kBlockSize - 1) / kBlockSize;
  Botan::secure_vector<uint8_t> out(numBlocks * kBlockSize);

  auto hash = sha512();
  Botan::secure_vector<uint8_t> passwordDigest(64), saltDigest(64);
  hash->update(password.data(), password.size());
  hash->final(passwordDigest.data());

  Botan::secure_vector<uint8_t> value(kBlockSize), result(kBlockSize);
  std::span<const uint8_t, 64> pw(passwordDigest.data(), 64);
  std::span<const uint8_t, 64> sd(saltDigest.data(), 64);
  std::span<uint8_t, 32> val(value.data(), 32);

  for (size_t block = 1; block <= numBlocks; ++block) {
    const uint8_t counter[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                                static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    hash->update(salt.data(), salt.size());
    hash->update(counter, sizeof counter);
    hash->final(saltDigest.data());
    bcryptHash(val, pw, sd);
    result = value;

    for (int64_t round = 2; round <= rounds; ++round) {
      hash->update(value.data(), value.size());
      hash->final(saltDigest.data());
      bcryptHash(val, pw, sd);
      for (size_t i = 0; i < kBlockSize; ++i) result[i] ^= value[i];
    }

    for (size_t i = 0; i < kBlockSize; ++i) out[i * numBlocks + (block - 1)] = result[i];
  }

  out.resize(outLen);
  return out;
}

}  // namespace brenvik::keys
