#include "ssh/auth.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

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
  Result<AuthMethods> given = buildAuthMethods(dir_ + "/missing key");
  ASSERT_FALSE(given);
  EXPECT_EQ(given.error().what(), kNoMethod + "[" + dir_ + "/missing key]");

  // Unreadable candidates are skipped without a word: a directory, and a
  // file without read permission (root reads it anyway).
  fs::create_directory(ssh("id_ed25519"));
  if (::geteuid() != 0) {
    write(ssh("id_rsa"), "secret");
    ::chmod(ssh("id_rsa").c_str(), 0);
  }
  Result<AuthMethods> defaults = buildAuthMethods("");
  ASSERT_FALSE(defaults);
  EXPECT_EQ(defaults.error().what(),
            kNoMethod + "[" + ssh("id_ed25519") + " " + ssh("id_ecdsa") + " " + ssh("id_rsa") + "]");
}

TEST_F(AuthTest, UnsetHomeMakesRelativeCandidates) {
  ::unsetenv("HOME");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);  // holds .ssh, but no keys in it
  Result<AuthMethods> m = buildAuthMethods("");
  fs::current_path(cwd);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().what(), kNoMethod + "[.ssh/id_ed25519 .ssh/id_ecdsa .ssh/id_rsa]");
}

TEST_F(AuthTest, UnloadableFilesAreListedInCandidateOrder) {
  write(ssh("id_rsa"), "not a key either\n");
  write(ssh("id_ed25519"), "garbage\n");
  Result<AuthMethods> m = buildAuthMethods("");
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
  Result<AuthMethods> m = buildAuthMethods("");
  ASSERT_TRUE(m) << m.error().what();
  EXPECT_FALSE(m->agent);
  ASSERT_EQ(m->privateKeys.size(), 1u);
  EXPECT_EQ(m->keyPaths, std::vector<std::string>{ssh("id_rsa")});

  // The given path is used as typed, and alone.
  writeKey(dir_ + "/other", SSH_KEYTYPE_ED25519, 0);
  m = buildAuthMethods(dir_ + "/other");
  ASSERT_TRUE(m) << m.error().what();
  EXPECT_EQ(m->keyPaths, std::vector<std::string>{dir_ + "/other"});
}

TEST_F(AuthTest, AgentComesFirstAndDeadSocketIsAbsent) {
  const std::string sock = dir_ + "/agent.sock";
  ::setenv("SSH_AUTH_SOCK", sock.c_str(), 1);
  EXPECT_FALSE(agentAuth());  // nothing listens there
  Result<AuthMethods> none = buildAuthMethods(dir_ + "/missing");
  ASSERT_FALSE(none);

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  write(ssh("id_ed25519"), "garbage\n");
  // With an agent, broken key files are no error at all.
  Result<AuthMethods> m = buildAuthMethods("");
  ASSERT_TRUE(m) << m.error().what();
  EXPECT_TRUE(m->agent);
  EXPECT_TRUE(m->privateKeys.empty());

  ::setenv("SSH_AUTH_SOCK", "", 1);
  EXPECT_FALSE(agentAuth());
}

}  // namespace
}  // namespace brenvik::ssh
