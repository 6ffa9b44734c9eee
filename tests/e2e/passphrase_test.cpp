// The passphrase dialogue of the real binary in a real terminal (tmux)
// against a real sshd: prompts, per-attempt messages, the connect failure
// that lists the key, end of input, a piped stdin, and the terminal's echo
// off while typing and back on afterwards.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "keys/openssh_key.h"
#include "keys/passphrase.h"
#include "keys/pem_block.h"

namespace brenvik::e2e {
namespace {

const std::string kPass = "tr0ub4dor&3";
const char* const kDashboardHelp = "[Q] QUIT";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The text before the first line that starts with `marker`.
std::string before(const std::string& screen, const std::string& marker) {
  size_t at = screen.find("\n" + marker);
  return at == std::string::npos ? screen : screen.substr(0, at + 1);
}

class PassphraseDialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SSHServer::start({.installClientKey = false});
    ASSERT_TRUE(s) << s.error().what();
    sshd.emplace(std::move(*s));
    log = sshd->dir().file("access.log");
    ASSERT_TRUE(writeFile(log, ""));
  }

  // An encrypted, authorized key in the server's scratch dir.
  KeyPair encryptedKey(const std::string& name, KeyOptions options) {
    options.passphrase = kPass;
    auto k = sshd->makeKey(name, options);
    EXPECT_TRUE(k) << k.error().what();
    EXPECT_TRUE(sshd->authorize(*k));
    return *k;
  }

  // What the binary says after a wrong passphrase for this key file.
  static std::string wrongMessage(const std::string& keyPath) {
    auto r = keys::parsePrivateKeyWithPassphrase(readFile(keyPath), "wrong");
    return "brenvik: cannot decrypt key: " + (r ? std::string("?") : r.error().what());
  }

  // brenvik in a shell in tmux (working directory: the server's scratch
  // dir), followed by its exit status and whether the terminal echoes.
  // The shell traps SIGINT, so that ctrl+c ends only brenvik (which gets
  // the default handling back on exec) and the shell reports on it.
  Result<Tmux> start(const std::vector<std::string>& extraArgs, const std::string& stdinFrom = "") {
    std::string cmd =
        shellJoin(dashboardArgv(BRENVIK_BINARY, *sshd, {.logPath = log, .extraArgs = extraArgs}));
    if (!stdinFrom.empty()) cmd = stdinFrom + " | " + cmd;
    const std::string script = "trap 'true' INT; cd " + shellJoin({sshd->dir().path()}) + " && " + cmd +
                               "; echo \"EXIT=$?\"; "
                               "if stty -a | tr ' ;' '\\n\\n' | grep -qx -- -echo; then echo ECHO=off; "
                               "else echo ECHO=on; fi; sleep 120";
    return Tmux::start({"sh", "-c", script}, {.width = 220, .height = 40, .env = {{"HOME", sshd->home()}}});
  }

  // Waits for the n-th prompt, types `line` and checks that nothing of it
  // shows before Enter.
  void answer(const Tmux& tmux, const std::string& prompt, size_t n, const std::string& line) {
    auto shown = tmux.waitFor([&](const std::string& s) { return count(s, prompt) >= n; }, 15s);
    ASSERT_TRUE(shown) << "prompt " << n << ": " << shown.error().what() << sshd->log();
    ASSERT_TRUE(tmux.sendLiteral(line));
    // Nothing of the typed text shows: a bounded time in which an echo would.
    std::this_thread::sleep_for(300ms);
    const std::string typing = tmux.capture();
    EXPECT_EQ(typing.find(line), std::string::npos) << "typed text echoed:\n" << typing;
    EXPECT_EQ(count(typing, prompt), n) << typing;
    ASSERT_TRUE(tmux.sendKeys({"Enter"}));
  }

  // The connect failure for a key the server accepts that was not unlocked.
  std::string unlockFailure(const std::string& named, const std::string& why) const {
    return "brenvik: 127.0.0.1:" + std::to_string(sshd->port()) +
           ": unable to authenticate: the server accepts the key " + named +
           ", but it could not be unlocked (" + why + ")\n";
  }

  std::optional<SSHServer> sshd;
  std::string log;
};

// Wrong, then right: two prompts, one message, and the dashboard opens.
// The key is named by its joined default path, or exactly as typed with -i;
// one decrypts through our AES-256-GCM code, the other through libssh.
TEST_F(PassphraseDialogue, WrongThenRightOpensTheDashboard) {
  struct Case {
    const char* name;
    KeyOptions options;
    bool asDefaultKey;
  };
  const Case cases[] = {
      {"aes256-gcm ed25519 as ~/.ssh/id_ed25519",
       {.type = "ed25519", .cipher = "aes256-gcm@openssh.com"},
       true},
      {"aes256-ctr ecdsa given with -i", {.type = "ecdsa"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases[0]) SetUp();  // a fresh server and HOME per case
    KeyPair key = encryptedKey("enc_key", c.options);
    std::vector<std::string> args;
    std::string named;
    if (c.asDefaultKey) {
      ASSERT_TRUE(sshd->installKey(key, "id_ed25519"));
      named = sshd->home() + "/.ssh/id_ed25519";
    } else {
      named = "./enc_key";
      args = {"-i", named};
    }
    // tmux drops the blank at the end of the prompt line.
    const std::string prompt = "Enter passphrase for " + named + ":";

    auto tmux = start(args);
    ASSERT_TRUE(tmux) << tmux.error().what();
    answer(*tmux, prompt, 1, "wrong");
    answer(*tmux, prompt, 2, kPass);
    auto dash = tmux->waitFor(kDashboardHelp, 60s);
    ASSERT_TRUE(dash) << dash.error().what() << sshd->log();
    EXPECT_FALSE(tmux->exited());

    ASSERT_TRUE(tmux->sendKeys({"q"}));
    auto after = tmux->waitFor("ECHO=", 60s);
    ASSERT_TRUE(after) << after.error().what();
    EXPECT_EQ(before(*after, "EXIT="), prompt + "\n" + wrongMessage(key.privatePath) + "\n" + prompt + "\n");
    EXPECT_NE(after->find("EXIT=0\nECHO=on"), std::string::npos) << *after;
  }
}

// Three wrong: three prompts and messages, then the connect failure that
// lists the key with "could not decrypt key in 3 attempts".
// The key file with the rounds field of its bcrypt options (outside the
// encrypted part) set to `rounds`: making such a key with ssh-keygen -a
// would take as long as the KDF itself.
std::string withBcryptRounds(const std::string& fileBytes, uint32_t rounds) {
  auto block = keys::decodeFirstPEMBlock(fileBytes);
  std::vector<uint8_t> body(block->body.begin(), block->body.end());
  auto header =
      keys::decodeOpenSSHKeyHeader(std::span<const uint8_t>(body).subspan(keys::kOpenSSHMagic.size()));
  const size_t at = size_t(header->kdfOpts.data() - body.data()) + header->kdfOpts.size() - 4;
  for (int k = 0; k < 4; ++k) body[at + k] = uint8_t(rounds >> (24 - 8 * k));
  auto pem = keys::encodePEMBlock(keys::kOpenSSHPEMType, body);
  return std::string(pem.data(), pem.size() - 1);
}

// A key whose KDF would run for hours is refused before any prompt.
TEST_F(PassphraseDialogue, KeyWithTooManyKdfRoundsIsRefusedWithoutAPrompt) {
  KeyPair key = encryptedKey("slow_key", {.cipher = "aes256-ctr"});
  ASSERT_TRUE(writeFile(key.privatePath, withBcryptRounds(readFile(key.privatePath), 2097153), 0600));
  auto tmux = start({"-i", "./slow_key"});
  ASSERT_TRUE(tmux) << tmux.error().what();
  auto after = tmux->waitFor("ECHO=", 60s);
  ASSERT_TRUE(after) << after.error().what();
  EXPECT_EQ(before(*after, "EXIT="),
            "brenvik: auth setup failed: key files found but could not be loaded: "
            "./slow_key (KDF rounds 2097153 exceed the limit of 2048)\n");
  EXPECT_NE(after->find("EXIT=1\nECHO=on"), std::string::npos) << *after;
}

TEST_F(PassphraseDialogue, ThreeWrongAndTheConnectFailureListsTheKey) {
  KeyPair key = encryptedKey("enc_key", {.cipher = "aes256-gcm@openssh.com"});
  const std::string prompt = "Enter passphrase for ./enc_key:";
  auto tmux = start({"-i", "./enc_key"});
  ASSERT_TRUE(tmux) << tmux.error().what();
  for (size_t n = 1; n <= 3; ++n) answer(*tmux, prompt, n, "wrong" + std::to_string(n));
  auto after = tmux->waitFor("ECHO=", 60s);
  ASSERT_TRUE(after) << after.error().what();
  const std::string msg = wrongMessage(key.privatePath) + "\n";
  EXPECT_EQ(before(*after, "EXIT="), prompt + "\n" + msg + prompt + "\n" + msg + prompt + "\n" + msg +
                                         unlockFailure("./enc_key", "could not decrypt key in 3 attempts"));
  EXPECT_NE(after->find("EXIT=1\nECHO=on"), std::string::npos) << *after;
}

// ctrl+d at the first prompt ends the dialogue at once with the read error.
TEST_F(PassphraseDialogue, EndOfInputAtTheFirstPrompt) {
  KeyPair key = encryptedKey("enc_key", {.cipher = "aes256-gcm@openssh.com"});
  ASSERT_TRUE(sshd->installKey(key, "id_ed25519"));
  const std::string named = sshd->home() + "/.ssh/id_ed25519";
  const std::string prompt = "Enter passphrase for " + named + ":";
  auto tmux = start({});
  ASSERT_TRUE(tmux) << tmux.error().what();
  auto shown = tmux->waitFor(prompt, 60s);
  ASSERT_TRUE(shown) << shown.error().what();
  ASSERT_TRUE(tmux->sendKeys({"C-d"}));
  auto after = tmux->waitFor("ECHO=", 60s);
  ASSERT_TRUE(after) << after.error().what();
  EXPECT_EQ(before(*after, "EXIT="), prompt + "\n" + unlockFailure(named, "EOF"));
  EXPECT_NE(after->find("EXIT=1\nECHO=on"), std::string::npos) << *after;
}

// ctrl+c at the prompt ends the program by SIGINT with the terminal's echo
// back on.
TEST_F(PassphraseDialogue, InterruptAtThePromptRestoresTheTerminal) {
  KeyPair key = encryptedKey("enc_key", {.cipher = "aes256-gcm@openssh.com"});
  const std::string prompt = "Enter passphrase for enc_key:";
  auto tmux = start({"-i", "enc_key"});
  ASSERT_TRUE(tmux) << tmux.error().what();
  auto shown = tmux->waitFor(prompt, 60s);
  ASSERT_TRUE(shown) << shown.error().what();
  ASSERT_TRUE(tmux->sendLiteral("half"));
  ASSERT_TRUE(tmux->sendKeys({"C-c"}));
  auto after = tmux->waitFor("ECHO=", 60s);
  ASSERT_TRUE(after) << after.error().what();
  EXPECT_EQ(before(*after, "EXIT="), prompt + "\n");
  EXPECT_NE(after->find("EXIT=130\nECHO=on"), std::string::npos) << *after;
}

// Standard input from a pipe: no prompt, nothing read, the key fails with
// the not-a-terminal entry.
TEST_F(PassphraseDialogue, StdinFromAPipeIsNeverPrompted) {
  encryptedKey("enc_key", {.cipher = "aes256-gcm@openssh.com"});
  auto tmux = start({"-i", "enc_key"}, "printf '" + kPass + "\\n'");
  ASSERT_TRUE(tmux) << tmux.error().what();
  auto after = tmux->waitFor("ECHO=", 60s);
  ASSERT_TRUE(after) << after.error().what();
  EXPECT_EQ(before(*after, "EXIT="),
            unlockFailure("enc_key", "key is passphrase-protected and stdin is not a terminal"));
  EXPECT_EQ(after->find("Enter passphrase"), std::string::npos) << *after;
  EXPECT_NE(after->find("EXIT=1\nECHO=on"), std::string::npos) << *after;
}

}  // namespace
}  // namespace brenvik::e2e
