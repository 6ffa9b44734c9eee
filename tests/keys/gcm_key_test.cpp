/*
 * Checks how AES-256-GCM encrypted OpenSSH keys are recognised and opened, using keys that
 * ssh-keygen makes during the test. The suite's base class supplies the key directory and one
 * ready key, gcmKey_. For the failure cases EditableKey takes that file apart, a test changes a
 * field, and pem() builds a file again for parseGCMKey. As lengths are written anew each time,
 * only the intended field is wrong and the error shows which check caught it.
 */
#include "keys/gcm_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "key_fixture.h"
#include "keys/openssh_key.h"
#include "keys/pem_block.h"
#include "keys/ssh_wire.h"

namespace brenvik::keys {
namespace {

using testing::KeyDir;
using testing::pubFileLine;
using testing::publicKeyLine;
using testing::readFile;

// Returns a view and copies nothing, so the text behind it must live until the call that uses it
// is over.
std::span<const uint8_t> bytesOf(std::string_view s) { return asBytes(s); }

// An OpenSSH key file taken apart so that a test can change one field and
// write it out again.
struct EditableKey {
  std::string cipher, kdf;
  std::vector<uint8_t> salt;
  uint32_t rounds = 0;
  std::optional<std::vector<uint8_t>> rawKdfOpts;  // replaces salt + rounds when set
  uint32_t numKeys = 0;
  // The public key, the sealed private section and the bytes after it. In a GCM key those last
  // bytes are the authentication tag, which stands outside the length-prefixed section.
  std::vector<uint8_t> pub, priv, rest;

  // Every field is copied, so the result stays valid after the decoded block is gone. Failures are
  // recorded with EXPECT because ASSERT cannot be used in a function that returns a value.
  static EditableKey from(const std::string& fileBytes) {
    auto block = decodeFirstPEMBlock(fileBytes);
    EXPECT_TRUE(block.has_value());
    std::span<const uint8_t> body(block->body.data(), block->body.size());
    auto h = decodeOpenSSHKeyHeader(body.subspan(kOpenSSHMagic.size()));
    EXPECT_TRUE(h.has_value());
    EditableKey k;
    k.cipher = h->cipherName;
    k.kdf = h->kdfName;
    WireReader opts(h->kdfOpts);
    auto salt = opts.string();
    EXPECT_TRUE(salt.has_value());
    k.salt.assign(salt->begin(), salt->end());
    // Must follow the read of the salt, since the reader goes through the options front to back.
    k.rounds = *opts.uint32();
    k.numKeys = h->numKeys;
    k.pub.assign(h->pubKey.begin(), h->pubKey.end());
    k.priv.assign(h->privKeyBlock.begin(), h->privKeyBlock.end());
    k.rest.assign(h->rest.begin(), h->rest.end());
    return k;
  }

  // Writes the fields in the order the header decoder reads them. string() puts a length before
  // the bytes and raw() does not, so the magic and the tag go through raw(). A changed field gets
  // a matching length and the rest of the file still decodes.
  std::vector<uint8_t> body() const {
    WireWriter opts;
    opts.string(salt);
    opts.uint32(rounds);
    WireWriter w;
    w.raw(bytesOf(kOpenSSHMagic));
    w.string(cipher);
    w.string(kdf);
    // Replaces the complete options field, for cases whose options cannot be expressed as a salt
    // and a round count.
    if (rawKdfOpts) {
      w.string(*rawKdfOpts);
    } else {
      w.string(opts.bytes());
    }
    w.uint32(numKeys);
    w.string(pub);
    w.string(priv);
    w.raw(rest);
    return {w.bytes().begin(), w.bytes().end()};
  }

  std::string pem() const { return pemOf(body()); }

  // Takes any bytes, not just a complete key, so that cases can wrap a body of three bytes or one
  // cut off midway in valid PEM.
  static std::string pemOf(const std::vector<uint8_t>& body) {
    auto text = encodePEMBlock(kOpenSSHPEMType, body);
    return std::string(text.data(), text.size() - 1);
  }
};

const std::string kPass = "correct horse";

// The suite receives this class as its template argument, which lets it reach the static
// passphrase(); the key in gcmKey_ must open with what it returns.
class GCMKeyTest : public testing::GCMKeySuite<GCMKeyTest> {
 public:
  static const std::string& passphrase() { return kPass; }
};

// Keys that ssh-keygen encrypted under AES-256-GCM decrypt to the same key
// as their unencrypted copy.
TEST_F(GCMKeyTest, DecryptsKeysMadeBySSHKeygen) {
  // A null argument string stands for the suite's ready ed25519 key; the other two types are
  // generated in the loop.
  const std::pair<const char*, const char*> cases[] = {
      {"ed25519", nullptr},
      {"ecdsa", "-t ecdsa -b 521"},
      {"rsa", "-t rsa -b 2048"},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(name);
    std::string path = args ? keys_->keygen(std::string(name) + "-gcm", std::string(args) + " -N '" + kPass +
                                                                            "' -Z aes256-gcm@openssh.com")
                            : gcmKey_;
    std::string bytes = readFile(path);
    ASSERT_TRUE(isGCMEncryptedKey(bytes));
    auto key = parseGCMKey(bytes, bytesOf(kPass));
    ASSERT_TRUE(key.has_value()) << key.error().what();

    // Takes the passphrase off a copy, which is then read by the ordinary parser and serves as the
    // reference for the decrypted key.
    std::string plain = keys_->reencrypt(path, std::string(name) + "-plain", kPass, "");
    auto plainKey = parsePrivateKey(readFile(plain));
    ASSERT_TRUE(plainKey.has_value()) << plainKey.error().what();
    // Zero means equal, and with SSH_KEY_CMP_PRIVATE the private parts are compared as well, which
    // the public line below could not show.
    EXPECT_EQ(ssh_key_cmp(key->get(), plainKey->get(), SSH_KEY_CMP_PRIVATE), 0);
    EXPECT_EQ(publicKeyLine(*key), pubFileLine(path));
  }
}

// A wrong passphrase, or a damaged sealed section, fails at the GCM open.
TEST_F(GCMKeyTest, WrongPassphraseFailsAtTheTagCheck) {
  std::string bytes = readFile(gcmKey_);
  auto wrong = parseGCMKey(bytes, bytesOf("wrong horse"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().what().find("tag"), std::string::npos) << wrong.error().what();

  EditableKey k = EditableKey::from(bytes);
  // Flips one bit in the middle of the sealed section. Its length stays the same, so the checks
  // before decryption pass and only the authentication fails.
  k.priv[k.priv.size() / 2] ^= 0x80;
  auto damaged = parseGCMKey(k.pem(), bytesOf(kPass));
  ASSERT_FALSE(damaged.has_value());
  // Both causes give the same message, because a failed tag does not tell a wrong key from changed
  // data.
  EXPECT_EQ(damaged.error().what(), wrong.error().what());
}

TEST_F(GCMKeyTest, RecognisesOnlyAes256GcmOpenSshKeys) {
  std::string gcm = readFile(gcmKey_);
  // Text before the PEM block does not prevent recognition.
  EXPECT_TRUE(isGCMEncryptedKey("# comment\n" + gcm));
  // Near misses: another cipher or key size, no encryption, another PEM type, no block at all, and
  // a body too short to hold the magic.
  const std::pair<const char*, std::string> cases[] = {
      {"aes256-ctr", readFile(keys_->keygen("ctr", "-t ed25519 -N secret1"))},
      {"aes128-gcm", readFile(keys_->keygen("gcm128", "-t ed25519 -N secret1 -Z aes128-gcm@openssh.com"))},
      {"unencrypted", readFile(keys_->keygen("plain", "-t ed25519 -N ''"))},
      {"PEM of another type", readFile(keys_->keygen("pem", "-t ecdsa -m PEM -N ''"))},
      {"no PEM block", "just some text\n"},
      {"empty", ""},
      {"short body", EditableKey::pemOf({1, 2, 3})},
      {"GCM type relabelled",
       [&] {
         std::string s = gcm;
         // Renames the type in both the BEGIN and the END line so that they still match. The loop
         // ends because "OTHER" does not contain the word searched for. The body is untouched, so
         // only the type can cause the refusal.
         for (auto pos = s.find("OPENSSH"); pos != std::string::npos; pos = s.find("OPENSSH"))
           s.replace(pos, 7, "OTHER");
         return s;
       }()},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(isGCMEncryptedKey(bytes)) << name;
}

// The checks of parseGCMKey and their order, over copies of one key with a
// field changed. A check that passes leads on to the next one, so "rounds
// 2048 accepted" shows as the tag-length failure that follows it.
TEST_F(GCMKeyTest, EditedKeysFailAtTheRightCheck) {
  const EditableKey base = EditableKey::from(readFile(gcmKey_));
  // The cases below build on these values: removing one byte must leave a tag of 15 and adding one
  // must give 17.
  ASSERT_EQ(base.rounds, 16u);
  ASSERT_EQ(base.rest.size(), 16u);
  struct Case {
    const char* name;
    // Takes the key by value, so each case edits its own copy and base stays unchanged for the
    // next.
    std::function<std::string(EditableKey)> edit;
    std::string pass;
    std::string message;  // empty: any error not listed here (the wire decoder's)
  };
  // Turns a function that changes a key into one that returns the finished PEM text. The change is
  // captured by value because the returned lambda outlives this call.
  auto with = [](auto change) {
    return [change](EditableKey k) {
      change(k);
      return k.pem();
    };
  };
  const std::vector<uint8_t> body = base.body();
  const Case cases[] = {
      {"no PEM block", [](EditableKey) { return std::string("no key here\n"); }, kPass,
       "invalid OpenSSH private key PEM"},
      {"body under 15 bytes",
       [&](EditableKey) {
         // One byte less than the 15-byte magic, so the body is turned down before any header
         // field is read.
         return EditableKey::pemOf({body.begin(), body.begin() + 14});
       },
       kPass, "invalid OpenSSH private key PEM"},
      {"header cut short",
       [&](EditableKey) {
         // Magic, cipher name and KDF name with their lengths take 15 + 26 + 10 = 51 bytes and the
         // options' length 4 more. The cut at 60 thus falls 5 bytes into the KDF options, and the
         // header decoder has to report it.
         return EditableKey::pemOf({body.begin(), body.begin() + 60});
       },
       kPass, ""},
      {"two keys", with([](EditableKey& k) { k.numKeys = 2; }), kPass, "multi-key files are not supported"},
      {"two keys and KDF none", with([](EditableKey& k) {
         // Two faults in one file: the message shows that the number of keys is checked before the
         // KDF name.
         k.numKeys = 2;
         k.kdf = "none";
       }),
       kPass, "multi-key files are not supported"},
      {"KDF none", with([](EditableKey& k) { k.kdf = "none"; }), kPass,
       "unknown KDF \"none\", only supports \"bcrypt\""},
      {"KDF with quote and newline", with([](EditableKey& k) { k.kdf = "b\"x\n"; }), kPass,
       "unknown KDF \"b\\\"x\\n\", only supports \"bcrypt\""},
      {"KDF options cut short", with([](EditableKey& k) {
         // The length says 16 bytes of salt but a single byte follows, so reading the salt fails.
         k.rawKdfOpts = std::vector<uint8_t>{0, 0, 0, 16, 1};
       }),
       kPass, ""},
      {"KDF options with a byte left over", with([&](EditableKey& k) {
         // Salt and rounds are valid here; the extra zero byte alone must lead to an error, so the
         // options have to be used up completely.
         WireWriter w;
         w.string(k.salt);
         w.uint32(k.rounds);
         w.raw(std::vector<uint8_t>{0});
         k.rawKdfOpts = std::vector<uint8_t>(w.bytes().begin(), w.bytes().end());
       }),
       kPass, ""},
      {"rounds 2049", with([](EditableKey& k) { k.rounds = 2049; }), kPass,
       "KDF rounds 2049 exceed the limit of 2048"},
      {"rounds 2049 and tag cut", with([](EditableKey& k) {
         // The round limit has to be reported although the tag is one byte short as well, which
         // puts that check first.
         k.rounds = 2049;
         k.rest.pop_back();
       }),
       kPass, "KDF rounds 2049 exceed the limit of 2048"},
      {"rounds 4294967295", with([](EditableKey& k) { k.rounds = 0xFFFFFFFF; }), kPass,
       "KDF rounds 4294967295 exceed the limit of 2048"},
      {"rounds 2048 accepted", with([](EditableKey& k) {
         k.rounds = 2048;
         k.rest.pop_back();
       }),
       kPass, "unexpected GCM tag length 15"},
      {"tag cut", with([](EditableKey& k) { k.rest.resize(15); }), kPass, "unexpected GCM tag length 15"},
      {"tag missing", with([](EditableKey& k) { k.rest.clear(); }), kPass, "unexpected GCM tag length 0"},
      {"tag extended", with([](EditableKey& k) { k.rest.push_back(0); }), kPass,
       "unexpected GCM tag length 17"},
      {"rounds 0", with([](EditableKey& k) { k.rounds = 0; }), kPass,
       "bcrypt_pbkdf: number of rounds is too small"},
      {"empty passphrase", with([](EditableKey&) {}), "", "bcrypt_pbkdf: empty password"},
      {"empty salt", with([](EditableKey& k) { k.salt.clear(); }), kPass, "bcrypt_pbkdf: bad salt length"},
  };
  // A case without a message must not end in one of these two, since that would mean it stopped at
  // an earlier check and did not reach the wire decoder.
  const std::string known[] = {"invalid OpenSSH private key PEM", "multi-key files are not supported"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parseGCMKey(c.edit(base), bytesOf(c.pass));
    ASSERT_FALSE(key.has_value());
    if (c.message.empty()) {
      for (const auto& k : known) EXPECT_NE(key.error().what(), k);
      EXPECT_FALSE(key.error().what().empty());
    } else {
      EXPECT_EQ(key.error().what(), c.message);
    }
  }
  // The unchanged key still opens after all of that.
  EXPECT_TRUE(parseGCMKey(base.pem(), bytesOf(kPass)).has_value());
}

}  // namespace
}  // namespace brenvik::keys
