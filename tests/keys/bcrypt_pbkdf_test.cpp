/*
 * Checks bcryptPBKDF in three ways: against fixed answers, against key files that ssh-keygen
 * encrypted itself, and at the limits of its arguments. The result is either the key bytes or an
 * error, so the tests look at has_value() before they compare bytes or message. The ssh-keygen
 * test does the whole way from PEM text through header and KDF options to a decrypted block, which
 * would expose a derivation that agrees only with the table.
 */
#include "keys/bcrypt_pbkdf.h"

#include <botan/stream_cipher.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "key_fixture.h"
#include "keys/openssh_key.h"
#include "keys/pem_block.h"
#include "keys/ssh_wire.h"

namespace brenvik::keys {
namespace {

// Two digits for each byte, leading zero kept, so the text is exactly twice as long as the key.
std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Copies by the view's length, so NUL bytes inside or at the end of a password survive.
std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// The published bcrypt_pbkdf test vectors (password and salt may hold NUL
// bytes; 64 bytes take two interleaved blocks).
TEST(BcryptPbkdf, KnownAnswers) {
  using namespace std::string_view_literals;
  // The views need the sv suffix wherever a NUL occurs: "password\0"sv has 9 bytes, while a view
  // made from the plain literal would stop at the NUL and have 8.
  struct Case {
    std::string_view password, salt;
    int64_t rounds;
    const char* key;
  } cases[] = {
      {"password", "salt", 4, "5bbc74b59ca91f2ec64fa1bf91352b2dd3eaf925994e28acf772f46e658aa8c1"},
      {"password", "\0"sv, 4, "c17159386d1658d139fb21d3b876506d"},
      {"\0"sv, "salt", 4, "6051be18c2f4f82cbf0efee5471b4bb9"},
      {"password\0"sv, "salt\0"sv, 4, "741a47e91be6f926980f21d5f6d695a378a8156dabd7d612516a58fe85860fbf"},
      {"pass\0wor"sv, "sa\0l"sv, 4, "c2bffd9db38f6569efef4372f4de83c0"},
      {"pass\0word"sv, "sa\0lt"sv, 4, "4ba4ac3925c0e8d7f0cdb6bb1684a56f"},
      {"password", "salt", 8,
       "e1367ec5151a33faac4cc1c144cd23fa15d5548493ecc99b9b5d9c0d3b27bec7"
       "6227ea66088b849b20ab7aa478010246e74bba51723fefa9f9474d6508845e8d"},
      {"password", "salt", 42, "83b115e55c3b400895828ae572cc603e"},
  };
  for (const auto& c : cases) {
    const std::string want = c.key;
    // The length asked for follows from the expected text: 128 hex digits request 64 bytes, 32
    // digits request 16.
    auto key =
        bcryptPBKDF(bytesOf(c.password), bytesOf(c.salt), c.rounds, static_cast<int64_t>(want.size() / 2));
    ASSERT_TRUE(key.has_value()) << key.error().what();
    EXPECT_EQ(hex(*key), want) << c.password.size() << " " << c.salt.size() << " " << c.rounds;
  }
}

// ssh-keygen's own derivation: an aes256-ctr key file derives its 32-byte
// key and 16-byte counter from the passphrase with the file's salt and
// rounds; decrypting its first block with ours must show the two equal
// check words that ssh-keygen wrote there.
TEST(BcryptPbkdf, OpensKeysThatSshKeygenEncrypted) {
  testing::KeyDir keys;
  const std::string pass = "correct horse";
  for (int rounds : {1, 3, 16}) {
    SCOPED_TRACE(rounds);
    // The round count is part of the file name, so each pass gets a key file of its own. The
    // passphrase holds a blank and therefore needs the single quotes.
    const std::string path =
        keys.keygen("ctr" + std::to_string(rounds),
                    "-t ed25519 -Z aes256-ctr -a " + std::to_string(rounds) + " -N '" + pass + "'");
    auto block = decodeFirstPEMBlock(testing::readFile(path));
    ASSERT_TRUE(block.has_value());
    std::span<const uint8_t> body(block->body.data(), block->body.size());
    // The header decoder starts after the magic, so those bytes are skipped first.
    auto header = decodeOpenSSHKeyHeader(body.subspan(kOpenSSHMagic.size()));
    ASSERT_TRUE(header.has_value()) << header.error().what();
    ASSERT_EQ(header->cipherName, "aes256-ctr");
    // The options hold the salt as a length-prefixed string and then the rounds as a 32-bit
    // number. The reader moves forward with each call, so the two must be read in this order.
    WireReader opts(header->kdfOpts);
    auto salt = opts.string();
    auto fileRounds = opts.uint32();
    ASSERT_TRUE(salt && fileRounds);
    EXPECT_EQ(*fileRounds, static_cast<uint32_t>(rounds));

    auto checkWords = [&](std::string_view passphrase) {
      // One call yields both parts: 48 bytes, of which the first 32 are the AES key and the last
      // 16 the initial counter.
      auto derived = bcryptPBKDF(bytesOf(passphrase), *salt, *fileRounds, 48);
      EXPECT_TRUE(derived.has_value());
      auto aes = Botan::StreamCipher::create_or_throw("CTR-BE(AES-256)");
      // Botan wants the key set before the counter block.
      aes->set_key(derived->data(), 32);
      aes->set_iv(derived->data() + 32, 16);
      // Two 4-byte check words are enough. In counter mode the first 8 bytes can be decrypted
      // without the rest of the block, and cipher1 works in place on this copy.
      std::vector<uint8_t> first(header->privKeyBlock.begin(), header->privKeyBlock.begin() + 8);
      aes->cipher1(first.data(), first.size());
      return std::pair(hex(std::span(first).first(4)), hex(std::span(first).subspan(4)));
    };
    const auto [a, b] = checkWords(pass);
    EXPECT_EQ(a, b);
    // A wrong passphrase gives other key bytes and so unrelated words, which shows that the
    // equality above does not come about by itself.
    const auto [c, d] = checkWords("wrong horse");
    EXPECT_NE(c, d);
  }
}

// Bounds that are allowed: a 1-byte and a 2^20-byte salt, 1024 bytes of
// output, output of 0 bytes.
TEST(BcryptPbkdf, AcceptsTheBounds) {
  const std::vector<uint8_t> pass = bytesOf("pw");
  // 44 bytes are not a multiple of the 32-byte blocks the function produces, so the second block
  // is used only in part.
  for (size_t saltLen : {size_t{1}, size_t{1} << 20}) {
    auto key = bcryptPBKDF(pass, std::vector<uint8_t>(saltLen, 7), 2, 44);
    ASSERT_TRUE(key.has_value()) << key.error().what();
    EXPECT_EQ(key->size(), 44u);
  }
  auto longest = bcryptPBKDF(pass, bytesOf("salt"), 1, 1024);
  ASSERT_TRUE(longest.has_value()) << longest.error().what();
  EXPECT_EQ(longest->size(), 1024u);
  // Zero bytes is a valid request: it succeeds with an empty key and is not reported as an error.
  auto empty = bcryptPBKDF(pass, bytesOf("salt"), 1, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// The argument checks, in their order: each case breaks one rule and the
// ones after it, so the first rule's message must win.
TEST(BcryptPbkdf, RejectsBadArgumentsInOrder) {
  // The vector none stays empty and serves as both missing password and missing salt; bigSalt is
  // one byte longer than the longest salt accepted above.
  const std::vector<uint8_t> pass = {'p', 'w'}, salt(16, 1), none, bigSalt((size_t{1} << 20) + 1, 2);
  struct Case {
    // References, so the megabyte salt is not copied into the table; the vectors must outlive the
    // cases.
    const std::vector<uint8_t>& pass;
    const std::vector<uint8_t>& salt;
    int64_t rounds, len;
    const char* message;
  };
  // The first case breaks all four rules at once. The next ones mend them from the front: with 1
  // round the empty password is reported, with a password the salt, and with a good salt the
  // length 1025, one above the limit. The -5 shows that rounds are compared as a signed number.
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
