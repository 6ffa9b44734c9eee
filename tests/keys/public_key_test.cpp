#include "keys/public_key.h"

#include <gtest/gtest.h>

#include <string>

#include "key_fixture.h"
#include "keys/ssh_wire.h"

namespace brenvik::keys {
namespace {

using testing::KeyDir;
using testing::readFile;

PublicKeyBlob blobOf(const std::string& pubText) {
  auto blob = parsePublicKeyText(pubText);
  EXPECT_TRUE(blob) << blob.error().what();
  return blob.value_or(PublicKeyBlob{});
}

TEST(PublicKeyText, ReadsTheFirstKeyLineAndChecksItsType) {
  KeyDir dir;
  const std::string key = dir.keygen("k", "-t ed25519 -N ''");
  const std::string line = testing::pubFileLine(key);  // "type base64"
  const PublicKeyBlob expected = blobOf(line);
  EXPECT_EQ(expected.type, "ssh-ed25519");
  const std::string base64 = line.substr(line.find(' ') + 1);

  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: reads as the key
  } cases[] = {
      {"with a comment", line + " alice@laptop\n", nullptr},
      {"after blank and comment lines, CRLF", "\r\n# a comment\n  \n\t" + line + "\r\n", nullptr},
      {"tabs between the fields", "ssh-ed25519\t" + base64 + "\tcomment", nullptr},
      {"type word of another kind", "ssh-rsa " + base64, "invalid public key: the line says \"ssh-rsa\""},
      {"not base64", "ssh-ed25519 !!!!", "invalid public key: the key is not base64"},
      {"a type word alone", "ssh-ed25519\n", "no public key found"},
      {"nothing", "# only a comment\n\n", "no public key found"},
      {"base64 of a blob cut short", "ssh-ed25519 AAAA", "invalid public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto blob = parsePublicKeyText(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(blob) << blob.error().what();
      EXPECT_EQ(*blob, expected);
    } else {
      ASSERT_FALSE(blob);
      EXPECT_EQ(blob.error().what().rfind(c.error, 0), 0u) << blob.error().what();
    }
  }
}

// The public part an OpenSSH private key carries is readable without the
// passphrase, whatever the cipher; other formats carry none.
TEST(OpenSSHPublicKey, IsTheKeyOfTheEncryptedFile) {
  KeyDir dir;
  struct Case {
    const char* name;
    const char* args;
    bool carriesOne;
  } cases[] = {
      {"ed25519 aes256-ctr", "-t ed25519 -N secret", true},
      {"ecdsa aes256-gcm", "-t ecdsa -N secret -Z aes256-gcm@openssh.com", true},
      {"rsa unencrypted", "-t rsa -b 2048 -N ''", true},
      {"rsa PEM encrypted", "-t rsa -b 2048 -N secret -m PEM", false},
      {"ecdsa PKCS8 encrypted", "-t ecdsa -N secret -m PKCS8", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = dir.keygen("k" + std::to_string(n++), c.args);
    const std::optional<PublicKeyBlob> found = openSSHPublicKey(readFile(key));
    if (!c.carriesOne) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, blobOf(readFile(key + ".pub")));
  }
  EXPECT_FALSE(openSSHPublicKey("garbage"));
}

// A certificate made by ssh-keygen -s certifies exactly the key beside it.
TEST(Certificates, PlainKeyIsTheCertifiedKey) {
  KeyDir dir;
  const std::string ca = dir.keygen("ca", "-t ed25519 -N ''");
  for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
    SCOPED_TRACE(type);
    const std::string key = dir.keygen(std::string("user_") + type, std::string("-t ") + type + " -N ''");
    const std::string sign =
        "ssh-keygen -q -s '" + ca + "' -I id -n someone '" + key + ".pub' >/dev/null 2>&1";
    ASSERT_EQ(std::system(sign.c_str()), 0);
    const PublicKeyBlob cert = blobOf(readFile(key + "-cert.pub"));
    ASSERT_TRUE(isCertificateType(cert.type)) << cert.type;
    auto plain = plainPublicKey(cert);
    ASSERT_TRUE(plain) << plain.error().what();
    EXPECT_EQ(*plain, blobOf(readFile(key + ".pub")));
    auto imported = importPublicKey(cert);
    ASSERT_TRUE(imported) << imported.error().what();
    EXPECT_NE(ssh_key_type(imported->get()), ssh_key_type_from_name("ssh-ed25519"));
  }
  // A plain key is its own plain key; a damaged certificate is refused.
  const PublicKeyBlob caKey = blobOf(readFile(ca + ".pub"));
  EXPECT_EQ(plainPublicKey(caKey).value(), caKey);
  WireWriter w;
  w.string(std::string_view("ssh-ed25519-cert-v01@openssh.com"));
  w.string(std::string_view("nonce"));
  PublicKeyBlob cut{"ssh-ed25519-cert-v01@openssh.com",
                    std::vector<uint8_t>(w.bytes().begin(), w.bytes().end())};
  EXPECT_FALSE(plainPublicKey(cut));
  cut.type = "ssh-unknown-cert-v01@openssh.com";
  EXPECT_EQ(plainPublicKey(cut).error().what(),
            "unknown certificate type \"ssh-unknown-cert-v01@openssh.com\"");
}

// The security-key types and their certificates: the certified key keeps
// its application field out of the blob's tail.
TEST(Certificates, SecurityKeyCertificateLosesOnlyTheCertificateFields) {
  WireWriter cert, plain;
  cert.string(std::string_view("sk-ssh-ed25519-cert-v01@openssh.com"));
  cert.string(std::string_view("nonce-bytes"));
  plain.string(std::string_view("sk-ssh-ed25519@openssh.com"));
  for (std::string_view field :
       {std::string_view("32-byte-point...................."), std::string_view("ssh:")}) {
    cert.string(field);
    plain.string(field);
  }
  cert.uint32(7);  // the serial and the rest of the certificate
  auto certBlob = decodePublicKeyBlob(cert.bytes());
  ASSERT_TRUE(certBlob);
  auto got = plainPublicKey(*certBlob);
  ASSERT_TRUE(got) << got.error().what();
  EXPECT_EQ(got->type, "sk-ssh-ed25519@openssh.com");
  EXPECT_EQ(got->bytes, std::vector<uint8_t>(plain.bytes().begin(), plain.bytes().end()));
}

TEST(UnusableKeyTypes, SayTheTypeAndWhatToDo) {
  struct Case {
    const char* type;
    const char* says;  // nullptr: usable
  } cases[] = {
      {"ssh-ed25519", nullptr},
      {"ecdsa-sha2-nistp256", nullptr},
      {"ssh-rsa", nullptr},
      {"ssh-rsa-cert-v01@openssh.com", nullptr},
      {"sk-ssh-ed25519@openssh.com", "add it to the agent (ssh-add) or use another key"},
      {"sk-ecdsa-sha2-nistp256@openssh.com", "add it to the agent (ssh-add) or use another key"},
      {"sk-ssh-ed25519-cert-v01@openssh.com", "add it to the agent (ssh-add) or use another key"},
      {"ssh-dss", "use an ed25519, ecdsa or rsa key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::optional<std::string> reason = unusableKeyTypeReason(c.type);
    if (c.says == nullptr) {
      EXPECT_FALSE(reason) << *reason;
      continue;
    }
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->rfind(c.type, 0), 0u) << *reason;
    EXPECT_NE(reason->find(c.says), std::string::npos) << *reason;
  }
}

}  // namespace
}  // namespace brenvik::keys
