#include "keys/passphrase.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "key_fixture.h"
#include "keys/openssh_key.h"
#include "keys/passphrase_dialog.h"
#include "keys/pem_block.h"

namespace brenvik::keys {
namespace {

using testing::KeyDir;
using testing::pubFileLine;
using testing::publicKeyLine;
using testing::readFile;
using testing::withBcryptRounds;

const std::string kPass = "open sesame";
const std::string kLibsshWrong = "wrong passphrase or damaged key file";

class PassphraseTest : public testing::GCMKeySuite<PassphraseTest> {
 public:
  static const std::string& passphrase() { return kPass; }
};

// Each kind of encrypted key opens with its passphrase, and a wrong one
// fails with the error of the decryptor that handled it: our GCM open for
// aes256-gcm, libssh for everything else.
TEST_F(PassphraseTest, DecryptsEveryEncryptedKind) {
  struct Case {
    const char* name;
    std::string args;
    const char* wrongError;  // substring
  };
  const Case cases[] = {
      {"openssh-aes256-gcm", "", "tag"},
      {"openssh-aes256-ctr", "-t ed25519", kLibsshWrong.c_str()},
      {"openssh-aes256-cbc", "-t rsa -b 2048 -Z aes256-cbc", kLibsshWrong.c_str()},
      {"pem-proc-type-rsa", "-t rsa -b 2048 -m PEM", kLibsshWrong.c_str()},
      {"sec1-proc-type-ecdsa", "-t ecdsa -m PEM", kLibsshWrong.c_str()},
      {"pkcs8-encrypted", "-t ecdsa -m PKCS8", kLibsshWrong.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.args.empty() ? gcmKey_ : keys_->keygen(c.name, c.args + " -N '" + kPass + "'");
    std::string bytes = readFile(path);
    auto key = parsePrivateKeyWithPassphrase(bytes, kPass);
    ASSERT_TRUE(key.has_value()) << key.error().what();
    EXPECT_EQ(publicKeyLine(*key), pubFileLine(path));
    auto wrong = parsePrivateKeyWithPassphrase(bytes, "not it");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_NE(wrong.error().what().find(c.wrongError), std::string::npos) << wrong.error().what();
  }
}

// An empty passphrase is an attempt like any other and fails in the KDF
// for OpenSSH keys, whichever decryptor would handle them.
TEST_F(PassphraseTest, EmptyPassphraseFailsInTheKdf) {
  for (const std::string& path : {gcmKey_, keys_->keygen("ctr-empty", "-t ed25519 -N '" + kPass + "'")}) {
    auto key = parsePrivateKeyWithPassphrase(readFile(path), "");
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().what(), "bcrypt_pbkdf: empty password");
  }
}

// The rounds come from the file: every decryptor refuses more than the bound
// before running the KDF, which would otherwise run for days at 2^32 - 1.
TEST_F(PassphraseTest, RefusesKdfRoundsBeyondTheBound) {
  const std::string ctr = readFile(keys_->keygen("ctr-rounds", "-t ed25519 -N '" + kPass + "'"));
  for (const std::string& file : {ctr, readFile(gcmKey_)}) {
    for (uint32_t rounds : {kMaxBcryptRounds + 1, uint32_t{6911504}, uint32_t{0xFFFFFFFF}}) {
      auto key = parsePrivateKeyWithPassphrase(withBcryptRounds(file, rounds), kPass);
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ(key.error().what(), fmt::format("KDF rounds {} exceed the limit of 2048", rounds));
    }
  }
  // The edit alone leaves a key that opens.
  auto key = parsePrivateKeyWithPassphrase(withBcryptRounds(ctr, 16), kPass);
  EXPECT_TRUE(key.has_value()) << key.error().what();
}

// A pseudo-terminal standing in for the user's terminal, and a typist that
// types each line once the dialogue has shown its next prompt.
class FakeTerminal {
 public:
  FakeTerminal() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe");
    outRead_ = p[0];
    out_ = fdopen(p[1], "w");
    tcgetattr(slave_, &before_);
  }
  ~FakeTerminal() {
    if (out_) fclose(out_);
    if (typist_.joinable()) typist_.join();
    close(outRead_);
    close(master_);
    close(slave_);
  }

  int slave() const { return slave_; }
  std::FILE* out() const { return out_; }

  // Types lines[i] after the (i+1)-th prompt has appeared on `out`.
  void type(std::vector<std::string> lines) {
    typist_ = std::thread([this, lines = std::move(lines)] {
      size_t typed = 0;
      char buf[512];
      while (true) {
        ssize_t n = read(outRead_, buf, sizeof buf);
        if (n <= 0) return;
        transcript_.append(buf, static_cast<size_t>(n));
        while (typed < lines.size() && countPrompts() > typed) {
          [[maybe_unused]] ssize_t w = write(master_, lines[typed].data(), lines[typed].size());
          ++typed;
        }
      }
    });
  }

  // Everything the dialogue wrote on `out` (waits for its end).
  std::string finish() {
    if (!typist_.joinable()) type({});
    fclose(out_);
    out_ = nullptr;
    typist_.join();
    return transcript_;
  }

  // Bytes the terminal itself showed (the echo), read without waiting.
  std::string echoed() {
    std::string shown;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    char buf[256];
    for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
    return shown;
  }

  bool settingsRestored() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now.c_lflag == before_.c_lflag && now.c_iflag == before_.c_iflag && (now.c_lflag & ECHO);
  }

 private:
  size_t countPrompts() const {
    size_t n = 0;
    for (size_t at = transcript_.find("Enter passphrase"); at != std::string::npos;
         at = transcript_.find("Enter passphrase", at + 1))
      ++n;
    return n;
  }

  int master_ = -1, slave_ = -1, outRead_ = -1;
  std::FILE* out_ = nullptr;
  termios before_{};
  std::thread typist_;
  std::string transcript_;
};

// The dialogue over a real pseudo-terminal: prompts, messages, attempts,
// nothing echoed and the terminal's settings restored afterwards.
TEST_F(PassphraseTest, DialogueOnATerminal) {
  const std::string bytes = readFile(gcmKey_);
  const std::string prompt = "Enter passphrase for ~/my key: ";
  const std::string wrongMsg =
      "brenvik: cannot decrypt key: " + parsePrivateKeyWithPassphrase(bytes, "wrong").error().what() + "\n";
  const std::string emptyMsg = "brenvik: cannot decrypt key: bcrypt_pbkdf: empty password\n";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string error;  // empty: unlocked
    std::string transcript;
  };
  const Case cases[] = {
      {"right at once", {kPass + "\n"}, "", prompt + "\n"},
      {"wrong then right", {"wrong\n", kPass + "\n"}, "", prompt + "\n" + wrongMsg + prompt + "\n"},
      {"carriage return ends the line", {kPass + "\r"}, "", prompt + "\n"},
      {"empty line uses an attempt", {"\n", kPass + "\n"}, "", prompt + "\n" + emptyMsg + prompt + "\n"},
      {"three wrong",
       {"wrong\n", "wrong\n", "wrong\n"},
       "could not decrypt key in 3 attempts",
       prompt + "\n" + wrongMsg + prompt + "\n" + wrongMsg + prompt + "\n" + wrongMsg},
      {"end of input at the first prompt", {"\x04"}, "EOF", prompt + "\n"},
      {"end of input at the second prompt",
       {"wrong\n", "\x04"},
       "EOF",
       prompt + "\n" + wrongMsg + prompt + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal term;
    term.type(c.lines);
    auto key = unlockOnTerminal(term.slave(), term.out(), "~/my key", bytes);
    std::string transcript = term.finish();
    if (c.error.empty()) {
      ASSERT_TRUE(key.has_value()) << key.error().what();
      EXPECT_EQ(publicKeyLine(*key), pubFileLine(gcmKey_));
    } else {
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ(key.error().what(), c.error);
    }
    EXPECT_EQ(transcript, c.transcript);
    EXPECT_EQ(term.echoed(), "");
    EXPECT_TRUE(term.settingsRestored());
  }
}

// libssh 0.10 crashes when it decrypts these; they are refused by name
// (reaching this line at all shows there was no crash).
TEST_F(PassphraseTest, RefusesCiphersLibsshCannotDecrypt) {
  for (const char* cipher : {"aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com"}) {
    SCOPED_TRACE(cipher);
    std::string bytes =
        readFile(keys_->keygen(std::string("k-") + cipher, "-t ed25519 -N '" + kPass + "' -Z " + cipher));
    auto key = parsePrivateKeyWithPassphrase(bytes, kPass);
    ASSERT_FALSE(key.has_value());
    EXPECT_NE(key.error().what().find(cipher), std::string::npos) << key.error().what();

    // The dialogue refuses such a key before asking for anything: no prompt,
    // nothing read from the terminal.
    FakeTerminal term;
    auto unlocked = unlockOnTerminal(term.slave(), term.out(), "k", bytes);
    ASSERT_FALSE(unlocked.has_value());
    EXPECT_NE(unlocked.error().what().find(cipher), std::string::npos) << unlocked.error().what();
    EXPECT_EQ(term.finish(), "");
  }
}

// Standard input that is not a terminal: no prompt, nothing read.
TEST_F(PassphraseTest, RefusesWhenStdinIsNotATerminal) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  [[maybe_unused]] ssize_t w = write(p[1], "open sesame\n", 12);
  FakeTerminal term;
  auto key = unlockOnTerminal(p[0], term.out(), "k", readFile(gcmKey_));
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().what(), "key is passphrase-protected and stdin is not a terminal");
  EXPECT_EQ(term.finish(), "");
  char buf[32];
  EXPECT_EQ(read(p[0], buf, sizeof buf), 12);  // the pipe was left unread
  close(p[0]);
  close(p[1]);
}

// ctrl+c at the prompt ends the process by SIGINT, with echo back on.
TEST_F(PassphraseTest, InterruptRestoresTheTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const std::string bytes = readFile(gcmKey_);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child gets the pty as its controlling terminal, so ctrl+c there
    // sends it SIGINT.
    close(master);
    close(p[0]);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    signal(SIGINT, SIG_DFL);
    std::FILE* out = fdopen(p[1], "w");
    auto key = unlockOnTerminal(slave, out, "k", bytes);
    _exit(key ? 0 : 3);
  }
  close(p[1]);
  std::string transcript;
  char buf[128];
  while (transcript.find("Enter passphrase") == std::string::npos) {
    ssize_t n = read(p[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    transcript.append(buf, static_cast<size_t>(n));
  }
  [[maybe_unused]] ssize_t w = write(master, "half\x03", 5);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  termios now{};
  ASSERT_EQ(tcgetattr(master, &now), 0);
  EXPECT_TRUE(now.c_lflag & ECHO);
  close(p[0]);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace brenvik::keys
