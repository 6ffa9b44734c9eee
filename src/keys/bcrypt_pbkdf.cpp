#include "keys/bcrypt_pbkdf.h"

#include <botan/pwdhash.h>

#include <exception>
#include <string>

namespace brenvik::keys {

namespace {

constexpr size_t kMaxSaltLength = size_t{1} << 20;
constexpr int64_t kMaxKeyLength = 1024;

}  // namespace

Result<Botan::secure_vector<uint8_t>> bcryptPBKDF(std::span<const uint8_t> password,
                                                  std::span<const uint8_t> salt, int64_t rounds,
                                                  int64_t keyLen) {
  if (rounds < 1) return fail("bcrypt_pbkdf: number of rounds is too small");
  if (password.empty()) return fail("bcrypt_pbkdf: empty password");
  if (salt.empty() || salt.size() > kMaxSaltLength) return fail("bcrypt_pbkdf: bad salt length");
  if (keyLen > kMaxKeyLength) return fail("bcrypt_pbkdf: keyLen is too large");
  if (keyLen < 0) return fail("bcrypt_pbkdf: keyLen is negative");

  Botan::secure_vector<uint8_t> out(static_cast<size_t>(keyLen));
  if (out.empty()) return out;
  try {
    auto family = Botan::PasswordHashFamily::create("Bcrypt-PBKDF");
    if (!family) return fail("bcrypt_pbkdf: Botan has no Bcrypt-PBKDF");
    family->from_params(static_cast<size_t>(rounds))
        ->derive_key(out.data(), out.size(), reinterpret_cast<const char*>(password.data()), password.size(),
                     salt.data(), salt.size());
  } catch (const std::exception& e) {
    return std::unexpected(Error::wrap("bcrypt_pbkdf", Error(e.what())));
  }
  return out;
}

}  // namespace brenvik::keys
