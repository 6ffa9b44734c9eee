#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <string>

#include "key_fixture.h"
#include "keys/passphrase.h"
#include "keys/pem_block.h"
#include "keys/ssh_key.h"

namespace brenvik::keys {
namespace {

using testing::KeyDir;
using testing::pubFileLine;
using testing::publicKeyLine;
using testing::readFile;
using testing::withBcryptRounds;

struct KeyCase {
  const char* name;
  const char* keygenArgs;
};

// Every unencrypted form parses, to the key ssh-keygen wrote beside it.
TEST(ParsePrivateKey, UnencryptedFormatsParse) {
  const KeyCase cases[] = {
      {"openssh-ed25519", "-t ed25519 -N ''"},        {"openssh-ecdsa", "-t ecdsa -N ''"},
      {"openssh-rsa", "-t rsa -b 2048 -N ''"},        {"pkcs1-rsa", "-t rsa -b 2048 -m PEM -N ''"},
      {"sec1-ecdsa", "-t ecdsa -b 384 -m PEM -N ''"}, {"pkcs8-rsa", "-t rsa -b 2048 -m PKCS8 -N ''"},
      {"pkcs8-ecdsa", "-t ecdsa -m PKCS8 -N ''"},     {"dsa-pem", "-t dsa -m PEM -N ''"},
  };
  KeyDir keys;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = keys.keygen(c.name, c.keygenArgs);
    auto key = parsePrivateKey(readFile(path));
    if (!key && std::string(c.name) == "dsa-pem") {
      GTEST_LOG_(INFO) << "libssh built without DSA: " << key.error().what();
      continue;
    }
    ASSERT_TRUE(key.has_value()) << key.error().what();
    EXPECT_EQ(publicKeyLine(*key), pubFileLine(path));
  }
}

// Text around the PEM block (comments, blank lines, CRLF line ends) does not
// stop the parser.
TEST(ParsePrivateKey, ToleratesTextAroundTheBlock) {
  KeyDir keys;
  std::string path = keys.keygen("k", "-t ed25519 -N ''");
  std::string bytes = readFile(path);
  std::string crlf;
  for (char ch : bytes) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  for (const std::string& variant : {"\n\n  # comment\n" + bytes + "trailing\n", crlf}) {
    auto key = parsePrivateKey(variant);
    ASSERT_TRUE(key.has_value()) << key.error().what();
    EXPECT_EQ(publicKeyLine(*key), pubFileLine(path));
  }
}

// Encrypted keys of every kind report a missing passphrase; none of them
// may prompt (the test runs without a usable terminal: a prompt would fail
// or hang instead of giving the code).
TEST(ParsePrivateKey, EncryptedKeysNeedAPassphrase) {
  const KeyCase cases[] = {
      {"openssh-aes256-ctr", "-t ed25519 -N secret1"},
      {"openssh-aes256-cbc", "-t ed25519 -N secret1 -Z aes256-cbc"},
      {"openssh-aes256-gcm", "-t ed25519 -N secret1 -Z aes256-gcm@openssh.com"},
      {"openssh-aes128-gcm", "-t ecdsa -N secret1 -Z aes128-gcm@openssh.com"},
      {"openssh-chacha20", "-t rsa -b 2048 -N secret1 -Z chacha20-poly1305@openssh.com"},
      {"pem-proc-type", "-t rsa -b 2048 -m PEM -N secret1"},
      {"sec1-proc-type", "-t ecdsa -m PEM -N secret1"},
      {"pkcs8-encrypted", "-t rsa -b 2048 -m PKCS8 -N secret1"},
  };
  KeyDir keys;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parsePrivateKey(readFile(keys.keygen(c.name, c.keygenArgs)));
    ASSERT_FALSE(key.has_value());
    EXPECT_TRUE(key.error().is(ErrorCode::kPassphraseMissing)) << key.error().what();
    EXPECT_EQ(key.error().what(), "key is passphrase-protected");
  }
}

// The KDF rounds come from the file and are read before any prompt: a key of
// any cipher that asks for more than the bound is refused as it is, so no
// passphrase is ever typed for a KDF that would run for hours.
TEST(ParsePrivateKey, RefusesKdfRoundsBeyondTheBoundBeforeAnyPrompt) {
  const KeyCase cases[] = {
      {"aes256-ctr", "-t ed25519 -N secret1"},
      {"aes256-cbc", "-t ed25519 -N secret1 -Z aes256-cbc"},
      {"aes256-gcm", "-t ed25519 -N secret1 -Z aes256-gcm@openssh.com"},
      {"aes128-gcm", "-t ecdsa -N secret1 -Z aes128-gcm@openssh.com"},
      {"chacha20", "-t ed25519 -N secret1 -Z chacha20-poly1305@openssh.com"},
  };
  KeyDir keys;
  for (const auto& c : cases) {
    const std::string file = readFile(keys.keygen(c.name, c.keygenArgs));
    for (uint32_t rounds : {kMaxBcryptRounds + 1, uint32_t{2097153}, uint32_t{0xFFFFFFFF}}) {
      SCOPED_TRACE(std::string(c.name) + " rounds " + std::to_string(rounds));
      auto key = parsePrivateKey(withBcryptRounds(file, rounds));
      ASSERT_FALSE(key.has_value());
      EXPECT_FALSE(key.error().is(ErrorCode::kPassphraseMissing));
      EXPECT_EQ(key.error().what(), "KDF rounds " + std::to_string(rounds) + " exceed the limit of 2048");
    }
    auto atTheBound = parsePrivateKey(withBcryptRounds(file, kMaxBcryptRounds));
    ASSERT_FALSE(atTheBound.has_value());
    EXPECT_TRUE(atTheBound.error().is(ErrorCode::kPassphraseMissing))
        << c.name << ": " << atTheBound.error().what();
  }
}

// The same for encrypted PKCS#8 keys (openssl pkcs8), whose PBKDF2, PBE
// and scrypt costs come from the file: a cost field raised in place (the
// DER length kept) is refused before libssh sees the key, with or without
// a passphrase; the file as openssl wrote it opens.
TEST(ParsePrivateKey, RefusesPKCS8KdfCostsBeyondTheBound) {
  struct Case {
    const char* name;
    const char* pkcs8Args;
    std::string field;   // DER bytes of the cost field(s) as written
    std::string raised;  // the same length, a larger cost
    const char* refusal;
  } cases[] = {
      {"pbkdf2", "-v2 aes-256-cbc -iter 65536", std::string("\x02\x03\x01\x00\x00", 5),
       "\x02\x03\x7f\xff\xff", "KDF iterations 8388607 exceed the limit of 2000000"},
      {"pkcs12 pbe", "-v1 PBE-SHA1-3DES -iter 65536", std::string("\x02\x03\x01\x00\x00", 5),
       "\x02\x03\x7f\xff\xff", "KDF iterations 8388607 exceed the limit of 2000000"},
      {"scrypt p", "-scrypt", "\x02\x01\x08\x02\x01\x01", "\x02\x01\x08\x02\x01\x7f",
       "KDF scrypt p 127 exceed the limit of 16"},
      {"scrypt N", "-scrypt", std::string("\x02\x02\x40\x00", 4), "\x02\x02\x7f\xff",
       nullptr},  // 32767: within the bound
  };
  KeyDir keys;
  const std::string plain = (keys.dir() / "plain.pem").string();
  ASSERT_EQ(std::system(("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + plain +
                         "' 2>/dev/null")
                            .c_str()),
            0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = (keys.dir() / (std::string(c.name) + ".pem")).string();
    ASSERT_EQ(std::system(("openssl pkcs8 -topk8 -in '" + plain + "' " + c.pkcs8Args +
                           " -passout pass:secret1 -out '" + out + "' 2>/dev/null")
                              .c_str()),
              0);
    const std::string file = readFile(out);
    auto opened = parsePrivateKeyWithPassphrase(file, "secret1");
    ASSERT_TRUE(opened.has_value()) << opened.error().what();

    auto block = decodeFirstPEMBlock(file);
    ASSERT_TRUE(block);
    std::string der(block->body.begin(), block->body.end());
    const std::size_t at = der.find(c.field);
    ASSERT_NE(at, std::string::npos);
    der.replace(at, c.field.size(), c.raised);
    auto pem = encodePEMBlock("ENCRYPTED PRIVATE KEY",
                              std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
    const std::string raised(pem.data(), pem.size() - 1);
    for (bool withPassphrase : {false, true}) {
      auto key = withPassphrase ? parsePrivateKeyWithPassphrase(raised, "secret1") : parsePrivateKey(raised);
      ASSERT_FALSE(key.has_value());
      if (c.refusal == nullptr) {
        EXPECT_EQ(key.error().what().find("exceed"), std::string::npos) << key.error().what();
      } else {
        EXPECT_EQ(key.error().what(), c.refusal);
      }
    }
  }
}

// Broken input fails with a plain error, never with the passphrase code.
TEST(ParsePrivateKey, MalformedInputFails) {
  KeyDir keys;
  std::string good = readFile(keys.keygen("k", "-t ed25519 -N ''"));
  std::string flipped = good;
  // Second base64 line, inside the check integers of the private section.
  flipped[good.find('\n') + 1 + 71 + 62] ^= 0x01;
  const std::string cases[] = {
      "",
      "not a key at all\n",
      "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
      "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
      good.substr(0, good.size() / 2),
      flipped,
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes.substr(0, 50));
    auto key = parsePrivateKey(bytes);
    ASSERT_FALSE(key.has_value());
    EXPECT_FALSE(key.error().is(ErrorCode::kPassphraseMissing));
    EXPECT_FALSE(key.error().what().empty());
  }
}

}  // namespace
}  // namespace brenvik::keys
