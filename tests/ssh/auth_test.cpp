#include "ssh/auth.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <botan/base64.h>

#include "keys/ssh_wire.h"

namespace brenvik::ssh {
namespace {

namespace fs = std::filesystem;

// A temporary HOME (with .ssh), SSH_AUTH_SOCK unset, both restored after.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brenvik-auth-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ + "/.ssh");
    save("HOME", oldHome_);
    save("SSH_AUTH_SOCK", oldSock_);
    ::setenv("HOME", dir_.c_str(), 1);
    ::unsetenv("SSH_AUTH_SOCK");
  }
  void TearDown() override {
    restore("HOME", oldHome_);
    restore("SSH_AUTH_SOCK", oldSock_);
    fs::remove_all(dir_);
  }
  static void save(const char* name, std::optional<std::string>& into) {
    if (const char* v = std::getenv(name)) into = v;
  }
  static void restore(const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::string ssh(const std::string& name) const { return dir_ + "/.ssh/" + name; }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  // A fresh unencrypted key in OpenSSH format.
  static void writeKey(const std::string& path, enum ssh_keytypes_e type, int bits) {
    ssh_key key = nullptr;
    ASSERT_EQ(ssh_pki_generate(type, bits, &key), SSH_OK);
    ASSERT_EQ(ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, path.c_str()), SSH_OK);
    ssh_key_free(key);
  }

  std::string dir_;
  std::optional<std::string> oldHome_, oldSock_;
};

const std::string kNoMethod =
    "no SSH auth method available \u2014 no agent (SSH_AUTH_SOCK) and no key files found in ";

TEST_F(AuthTest, NoMethodListsTheCandidatePaths) {
  Result<AuthMethods> given = buildAuthMethods({.files = {dir_ + "/missing key"}});
  ASSERT_FALSE(given);
  EXPECT_EQ(given.error().what(), kNoMethod + "[" + dir_ + "/missing key]");

  // Unreadable candidates are skipped without a word: a directory, and a
  // file without read permission (root reads it anyway).
  fs::create_directory(ssh("id_ed25519"));
  if (::geteuid() != 0) {
    write(ssh("id_rsa"), "secret");
    ::chmod(ssh("id_rsa").c_str(), 0);
  }
  Result<AuthMethods> defaults = buildAuthMethods({});
  ASSERT_FALSE(defaults);
  EXPECT_EQ(defaults.error().what(),
            kNoMethod + "[" + ssh("id_ed25519") + " " + ssh("id_ecdsa") + " " + ssh("id_rsa") + "]");
}

TEST_F(AuthTest, UnsetHomeMakesRelativeCandidates) {
  ::unsetenv("HOME");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);  // holds .ssh, but no keys in it
  Result<AuthMethods> m = buildAuthMethods({});
  fs::current_path(cwd);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().what(), kNoMethod + "[.ssh/id_ed25519 .ssh/id_ecdsa .ssh/id_rsa]");
}

TEST_F(AuthTest, UnloadableFilesAreListedInCandidateOrder) {
  write(ssh("id_rsa"), "not a key either\n");
  write(ssh("id_ed25519"), "garbage\n");
  Result<AuthMethods> m = buildAuthMethods({});
  ASSERT_FALSE(m);
  const std::string text = m.error().what();
  const std::string head = "key files found but could not be loaded: " + ssh("id_ed25519") + " (";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  const size_t sep = text.find("); " + ssh("id_rsa") + " (");
  EXPECT_NE(sep, std::string::npos) << text;
  EXPECT_EQ(text.back(), ')') << text;
  EXPECT_EQ(text.find("id_ecdsa"), std::string::npos) << text;
}

TEST_F(AuthTest, OneGoodFileAmongBrokenOnesIsTheOnlyMethod) {
  write(ssh("id_ed25519"), "garbage\n");
  writeKey(ssh("id_rsa"), SSH_KEYTYPE_RSA, 2048);
  Result<AuthMethods> m = buildAuthMethods({});
  ASSERT_TRUE(m) << m.error().what();
  EXPECT_FALSE(m->agent);
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files[0].path, ssh("id_ed25519"));
  EXPECT_FALSE(m->files[0].usable());
  EXPECT_EQ(m->files[1].path, ssh("id_rsa"));
  EXPECT_TRUE(m->files[1].usable());
  EXPECT_TRUE(m->files[1].privateKey);
  EXPECT_TRUE(m->files[1].publicKey);

  // The given path is used as typed, and alone.
  writeKey(dir_ + "/other", SSH_KEYTYPE_ED25519, 0);
  m = buildAuthMethods({.files = {dir_ + "/other"}});
  ASSERT_TRUE(m) << m.error().what();
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_EQ(m->files[0].path, dir_ + "/other");
}

TEST_F(AuthTest, AgentComesFirstAndDeadSocketIsAbsent) {
  const std::string sock = dir_ + "/agent.sock";
  ::setenv("SSH_AUTH_SOCK", sock.c_str(), 1);
  EXPECT_FALSE(agentAuth());  // nothing listens there
  Result<AuthMethods> none = buildAuthMethods({.files = {dir_ + "/missing"}});
  ASSERT_FALSE(none);

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  write(ssh("id_ed25519"), "garbage\n");
  // With an agent, broken key files are no error at all.
  Result<AuthMethods> m = buildAuthMethods({});
  ASSERT_TRUE(m) << m.error().what();
  EXPECT_TRUE(m->agent);
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_FALSE(m->files[0].usable());

  ::setenv("SSH_AUTH_SOCK", "", 1);
  EXPECT_FALSE(agentAuth());
}

// ssh-keygen ARGS -f PATH in the test's dir.
void keygen(const std::string& path, const std::string& args) {
  const std::string cmd = "ssh-keygen -q -C '' -f '" + path + "' " + args + " </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

keys::PublicKeyBlob pubOf(const std::string& keyPath) {
  auto blob = keys::parsePublicKeyText(readText(keyPath + ".pub"));
  EXPECT_TRUE(blob) << blob.error().what();
  return blob.value_or(keys::PublicKeyBlob{});
}

// What is known of each kind of key file before anyone types a passphrase.
TEST_F(AuthTest, KeyFilesAreReadWithoutAPassphrase) {
  keygen(dir_ + "/ca", "-t ed25519 -N ''");
  struct Case {
    const char* name;
    const char* args;
    bool keepPub;
    bool certify;
    bool encrypted;
    bool publicKnown;
  } cases[] = {
      {"unencrypted ed25519, no .pub", "-t ed25519 -N ''", false, false, false, true},
      {"encrypted ed25519, no .pub: the file's own public part", "-t ed25519 -N secret1", false, false, true,
       true},
      {"encrypted ecdsa with a certificate", "-t ecdsa -N secret1", true, true, true, true},
      {"encrypted PEM rsa with its .pub", "-t rsa -b 2048 -N secret1 -m PEM", true, false, true, true},
      {"encrypted PEM rsa alone: unknown until unlocked", "-t rsa -b 2048 -N secret1 -m PEM", false, false,
       true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/key" + std::to_string(n++);
    keygen(path, c.args);
    const keys::PublicKeyBlob expected = pubOf(path);
    if (c.certify) {
      const std::string sign =
          "ssh-keygen -q -s '" + dir_ + "/ca' -I id -n u '" + path + ".pub' >/dev/null 2>&1";
      ASSERT_EQ(std::system(sign.c_str()), 0);
    }
    if (!c.keepPub) fs::remove(path + ".pub");

    Result<AuthMethods> m = buildAuthMethods({.files = {path}});
    ASSERT_TRUE(m) << m.error().what();
    ASSERT_EQ(m->files.size(), 1u);
    const IdentityFile& f = m->files[0];
    EXPECT_TRUE(f.usable()) << f.unusable;
    EXPECT_EQ(f.encrypted, c.encrypted);
    EXPECT_EQ(bool(f.privateKey), !c.encrypted);
    ASSERT_EQ(f.publicKey.has_value(), c.publicKnown);
    if (c.publicKnown) {
      EXPECT_EQ(*f.publicKey, expected);
    }
    EXPECT_EQ(f.certificatePath, c.certify ? path + "-cert.pub" : "");
    EXPECT_EQ(bool(f.certificate), c.certify);
  }
}

// Keys libssh cannot use are named with their type and what to do, and a
// file named twice is read once.
TEST_F(AuthTest, UnusableKeyTypesSayWhatToDo) {
  keygen(dir_ + "/dsa", "-t dsa -N ''");
  // A security key's files (no token needed to read them): a .pub of type
  // sk-ssh-ed25519 beside a private file that is never parsed.
  keys::WireWriter w;
  w.string(std::string_view("sk-ssh-ed25519@openssh.com"));
  w.string(std::string_view("0123456789abcdef0123456789abcdef"));
  w.string(std::string_view("ssh:"));
  const std::string base64 = Botan::base64_encode(w.bytes().data(), w.bytes().size());
  write(dir_ + "/sk", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
  write(dir_ + "/sk.pub", "sk-ssh-ed25519@openssh.com " + base64 + " token\n");

  Result<AuthMethods> m = buildAuthMethods({.files = {dir_ + "/sk", dir_ + "/dsa", dir_ + "/sk"}});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().what(),
            "key files found but could not be loaded: " + dir_ +
                "/sk (sk-ssh-ed25519@openssh.com is a FIDO security key, which brenvik cannot use from a key "
                "file; add it to the agent (ssh-add) or use another key); " +
                dir_ +
                "/dsa (ssh-dss (DSA) keys are refused by libssh and by OpenSSH; use an ed25519, ecdsa or "
                "rsa key)");
}

keys::PublicKeyBlob blob(const std::string& type, const std::string& field) {
  keys::WireWriter w;
  w.string(std::string_view(type));
  if (keys::isCertificateType(type)) w.string(std::string_view("nonce"));
  w.string(std::string_view(field));
  if (keys::isCertificateType(type)) w.uint32(1);  // the rest of a certificate
  auto b = keys::decodePublicKeyBlob(w.bytes());
  return b.value_or(keys::PublicKeyBlob{});
}

IdentityFile fileWithKey(const std::string& path, std::optional<keys::PublicKeyBlob> key) {
  IdentityFile f;
  f.path = path;
  f.publicKey = std::move(key);
  return f;
}

// With IdentitiesOnly the agent offers only keys of the files named (a
// certificate counts as its key), in the files' order; else all, in its own.
TEST(AgentChoice, IdentitiesOnlyKeepsTheAgentKeysOfTheFiles) {
  const keys::PublicKeyBlob a = blob("ssh-ed25519", "key a"), b = blob("ssh-ed25519", "key b"),
                            c = blob("ssh-ed25519", "key c"),
                            certA = blob("ssh-ed25519-cert-v01@openssh.com", "key a");
  const std::vector<AgentIdentity> agent = {{a, "a"}, {b, "b"}, {certA, "a cert"}, {c, "c"}};
  std::vector<IdentityFile> files;
  files.push_back(fileWithKey("c", c));
  files.push_back(fileWithKey("unknown", std::nullopt));  // encrypted PEM without .pub
  files.push_back(fileWithKey("a", a));
  files.push_back(fileWithKey("not in the agent", blob("ssh-ed25519", "key d")));

  const auto comments = [](const std::vector<AgentIdentity>& ids) {
    std::vector<std::string> out;
    for (const AgentIdentity& id : ids) out.push_back(id.comment);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<IdentityFile> const* files;
    bool identitiesOnly;
    std::vector<std::string> offered;
  };
  const std::vector<IdentityFile> none;
  const Case cases[] = {
      {"all, in the agent's order", &files, false, {"a", "b", "a cert", "c"}},
      {"only the files', in their order", &files, true, {"c", "a", "a cert"}},
      {"no files: nothing", &none, true, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(comments(chooseAgentIdentities(agent, *k.files, k.identitiesOnly)), k.offered);
  }
}

// After the agent: per file its certificate, then its key; nothing the
// agent offered again; on a reconnect only keys in memory.
TEST(FileOffers, OrderAndWhatIsLeftOut) {
  ssh_key raw = nullptr;
  ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
  const keys::PublicKeyBlob certKey = blob("ssh-ed25519-cert-v01@openssh.com", "enc");
  std::vector<IdentityFile> files;
  files.push_back(fileWithKey("encrypted with certificate", blob("ssh-ed25519", "enc")));
  files[0].encrypted = true;
  files[0].certificateBlob = certKey;
  files[0].certificate.reset(raw);  // any key stands for the certificate here
  files.push_back(fileWithKey("damaged", std::nullopt));
  files[1].unusable = "garbage";
  files.push_back(fileWithKey("loaded", blob("ssh-ed25519", "loaded")));
  ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
  files[2].privateKey.reset(raw);
  files.push_back(fileWithKey("encrypted PEM", std::nullopt));
  files[3].encrypted = true;

  struct Case {
    const char* name;
    std::vector<keys::PublicKeyBlob> byAgent;
    bool canPrompt;
    std::vector<FileOffer> offers;
  } cases[] = {
      {"first connect", {}, true, {{0, true}, {0, false}, {2, false}, {3, false}}},
      {"the agent had the loaded key and the certificate",
       {blob("ssh-ed25519", "loaded"), certKey},
       true,
       {{0, false}, {3, false}}},
      {"the agent had the plain key only: the certificate still goes",
       {blob("ssh-ed25519", "enc")},
       true,
       {{0, true}, {2, false}, {3, false}}},
      {"reconnect: only keys in memory", {}, false, {{2, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(planFileOffers(files, c.byAgent, c.canPrompt), c.offers);
  }
}

}  // namespace
}  // namespace brenvik::ssh
