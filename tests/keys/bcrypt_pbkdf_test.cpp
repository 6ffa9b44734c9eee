#include "keys/bcrypt_pbkdf.h"

#include <botan/bcrypt_pbkdf.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace brenvik::keys {
namespace {

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(byte(rng));
  return v;
}

std::vector<uint8_t> botanBcryptPbkdf(const std::vector<uint8_t>& pass, const std::vector<uint8_t>& salt,
                                      size_t rounds, size_t len) {
  std::vector<uint8_t> out(len);
  Botan::bcrypt_pbkdf(out.data(), out.size(), reinterpret_cast<const char*>(pass.data()), pass.size(),
                      salt.data(), salt.size(), rounds);
  return out;
}

// Ours against Botan's independent implementation, over random passwords
// (binary, up to 100 bytes), salts, round counts and output lengths; the
// lengths cover 1, 31, 32, 33, 44 (the key-file case), 64, odd ones and the
// 1024 maximum.
TEST(BcryptPbkdf, MatchesBotanOverRandomInputs) {
  std::mt19937 rng(20261220);
  const size_t fixedLengths[] = {1, 31, 32, 33, 44, 48, 64, 65, 100, 1024};
  std::uniform_int_distribution<size_t> passLen(1, 100), saltLen(1, 64), rounds(1, 8), outLen(1, 100);
  for (int i = 0; i < 40; ++i) {
    auto pass = randomBytes(rng, passLen(rng));
    auto salt = randomBytes(rng, saltLen(rng));
    size_t len = i < 10 ? fixedLengths[i] : outLen(rng);
    size_t r = len > 100 ? 2 : rounds(rng);  // long outputs cost one hash per block and round
    SCOPED_TRACE(testing::Message() << "case " << i << " pass " << pass.size() << " salt " << salt.size()
                                    << " rounds " << r << " len " << len);
    auto ours = bcryptPBKDF(pass, salt, static_cast<int64_t>(r), static_cast<int64_t>(len));
    ASSERT_TRUE(ours.has_value()) << ours.error().what();
    EXPECT_EQ(std::vector<uint8_t>(ours->begin(), ours->end()), botanBcryptPbkdf(pass, salt, r, len));
  }
}

// Bounds that are allowed: a 1-byte and a 2^20-byte salt, 16 rounds (the
// ssh-keygen default), output of 0 bytes.
TEST(BcryptPbkdf, AcceptsTheBounds) {
  std::mt19937 rng(7);
  auto pass = randomBytes(rng, 12);
  for (size_t saltLen : {size_t{1}, size_t{1} << 20}) {
    auto salt = randomBytes(rng, saltLen);
    auto ours = bcryptPBKDF(pass, salt, 16, 44);
    ASSERT_TRUE(ours.has_value()) << ours.error().what();
    EXPECT_EQ(std::vector<uint8_t>(ours->begin(), ours->end()), botanBcryptPbkdf(pass, salt, 16, 44));
  }
  auto empty = bcryptPBKDF(pass, randomBytes(rng, 16), 1, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// The argument checks, in their order: each case breaks one rule and the
// ones after it, so the first rule's message must win.
TEST(BcryptPbkdf, RejectsBadArgumentsInOrder) {
  const std::vector<uint8_t> pass = {'p', 'w'}, salt(16, 1), none, bigSalt((size_t{1} << 20) + 1, 2);
  struct Case {
    const std::vector<uint8_t>& pass;
    const std::vector<uint8_t>& salt;
    int64_t rounds, len;
    const char* message;
  };
  const Case cases[] = {
      {none, none, 0, 2000, "bcrypt_pbkdf: number of rounds is too small"},
      {pass, salt, -5, 44, "bcrypt_pbkdf: number of rounds is too small"},
      {none, none, 1, 2000, "bcrypt_pbkdf: empty password"},
      {pass, none, 1, 2000, "bcrypt_pbkdf: bad salt length"},
      {pass, bigSalt, 1, 44, "bcrypt_pbkdf: bad salt length"},
      {pass, salt, 1, 1025, "bcrypt_pbkdf: keyLen is too large"},
  };
  for (const auto& c : cases) {
    auto r = bcryptPBKDF(c.pass, c.salt, c.rounds, c.len);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().what(), c.message);
  }
}

}  // namespace
}  // namespace brenvik::keys
