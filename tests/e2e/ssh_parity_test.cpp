// OpenSSH's ssh judges beside brenvik, case by case: the same HOME (bound
// over ssh's own ~), the same config files, the same agent, the same options
// and target, against the same real sshds on 127.0.0.1. ssh runs `true` in
// BatchMode; brenvik runs in tmux until its dashboard shows (then q), a
// passphrase prompt shows, or it exits. Each row says what each of them must
// do; they differ only where a row records a known difference (a key
// exchange libssh 0.10 lacks, a target spelling ssh does not read).

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace brenvik::e2e {
namespace {

const std::string kPrompt = "Enter passphrase for ";

enum class Verdict { kGetsIn, kRefused, kPrompted, kTimedOut };

std::string verdictName(Verdict v) {
  switch (v) {
    case Verdict::kGetsIn:
      return "gets in";
    case Verdict::kRefused:
      return "refused";
    case Verdict::kPrompted:
      return "asks for a passphrase";
    case Verdict::kTimedOut:
      return "timed out";
  }
  return "?";
}

// What one client did, and the lines it printed on the way out (ssh's
// stderr, the text brenvik left on the terminal).
struct Seen {
  Verdict verdict = Verdict::kTimedOut;
  std::vector<std::string> lines;

  std::string summary() const {
    std::string s = verdictName(verdict);
    if (verdict != Verdict::kGetsIn && !lines.empty()) s += ": " + lines.front();
    return s;
  }
};

// Which of the fixture's agents the clients get.
enum class AgentWith { kNone, kTheLoginKey, kSevenStrangers };

struct Case {
  std::string name;
  std::vector<std::string> args;  // ssh's and brenvik's options and target
  AgentWith agent;
  Verdict ssh;
  Verdict brenvik;
  std::string brenvikSays;        // part of brenvik's refusal
  bool beforeConnecting = false;  // neither may reach the main sshd
  bool oneShortLine = false;      // brenvik's refusal is one line under 200 characters
};

class SSHParity : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ca = makeKey(caDir.path(), "ca");
    ASSERT_TRUE(ca) << ca.error().what();
    // One server for the logins: three tries per connection, and user
    // certificates from the CA.
    auto s = SSHServer::start({.installClientKey = false,
                               .extraConfig = {"MaxAuthTries 3", "TrustedUserCAKeys " + ca->publicPath}});
    ASSERT_TRUE(s) << s.error().what();
    sshd.emplace(std::move(*s));
    // One that offers only a key exchange OpenSSH has and libssh 0.10 lacks.
    auto k = SSHServer::start(
        {.installClientKey = false, .extraConfig = {"KexAlgorithms sntrup761x25519-sha512@openssh.com"}});
    ASSERT_TRUE(k) << k.error().what();
    kexOnly.emplace(std::move(*k));
    ASSERT_TRUE(sshd->useKnownHosts(sshd->knownHostsLines() + kexOnly->knownHostsLines()));

    // The alias's key, at no default path (the server's dir, outside HOME).
    webKey = makeAuthorized("web_key");
    // The default key is encrypted and would be taken: only a prompt could use it.
    const KeyPair locked = makeAuthorized("locked");
    ASSERT_TRUE(encryptKey(locked, "c0rrect-h0rse"));
    ASSERT_TRUE(sshd->installKey(locked, "id_ed25519"));
    // Not authorized; certified by the CA, or not.
    auto certified = sshd->makeKey("certified");
    ASSERT_TRUE(certified) << certified.error().what();
    ASSERT_TRUE(certifyKey(*ca, *certified, sshd->user()));
    certifiedKey = *certified;
    auto bare = sshd->makeKey("bare");
    ASSERT_TRUE(bare) << bare.error().what();
    bareKey = *bare;

    auto holder = Agent::start();
    ASSERT_TRUE(holder) << holder.error().what();
    loginAgent.emplace(std::move(*holder));
    const KeyPair agentKey = makeAuthorized("agent_key");
    ASSERT_TRUE(kexOnly->authorize(agentKey));
    ASSERT_TRUE(loginAgent->add(agentKey));
    auto strangers = Agent::start();
    ASSERT_TRUE(strangers) << strangers.error().what();
    strangerAgent.emplace(std::move(*strangers));
    for (int i = 0; i < 7; ++i) {
      auto stranger = sshd->makeKey("stranger" + std::to_string(i));
      ASSERT_TRUE(stranger) << stranger.error().what();
      ASSERT_TRUE(strangerAgent->add(*stranger));
    }

    const auto entry = [&](const std::string& name, int port, const std::string& more = "") {
      return fmt::format("Host {}\n  HostName 127.0.0.1\n  Port {}\n  User {}\n  IdentityFile {}\n{}", name,
                         port, sshd->user(), webKey.privatePath, more);
    };
    ASSERT_TRUE(
        writeFile(sshd->sshDir() + "/config",
                  entry("web", sshd->port()) + entry("only", sshd->port(), "  IdentitiesOnly yes\n")));
    otherConfig = sshd->dir().file("other_config");
    ASSERT_TRUE(writeFile(otherConfig, entry("web", closed.port()) + entry("shop", sshd->port())));

    log = sshd->dir().file("access.log");
    ASSERT_TRUE(writeFile(log, ""));
  }

  KeyPair makeAuthorized(const std::string& name) {
    auto k = sshd->makeKey(name);
    EXPECT_TRUE(k) << k.error().what();
    if (!k) return {};
    EXPECT_TRUE(sshd->authorize(*k));
    return *k;
  }

  std::string agentSocket(AgentWith a) const {
    switch (a) {
      case AgentWith::kNone:
        return "";
      case AgentWith::kTheLoginKey:
        return loginAgent->socket();
      case AgentWith::kSevenStrangers:
        return strangerAgent->socket();
    }
    return "";
  }

  Seen sshSees(const Case& c) const {
    std::vector<std::string> args = c.args;
    args.push_back("true");
    auto r = runOpenSSH(args, sshd->home(), agentSocket(c.agent));
    EXPECT_TRUE(r) << r.error().what();
    if (!r || r->timedOut) return {};
    return {r->status == 0 ? Verdict::kGetsIn : Verdict::kRefused, shownLines(r->err)};
  }

  Seen brenvikSees(const Case& c) const {
    std::vector<std::string> argv{BRENVIK_BINARY, "ssh", "-l", log};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Wide enough that no line of its own is wrapped.
    TmuxOptions t{.width = 500, .height = 40, .env = {{"HOME", sshd->home()}}};
    if (const std::string socket = agentSocket(c.agent); !socket.empty()) {
      t.env.push_back({"SSH_AUTH_SOCK", socket});
      std::erase(t.unsetEnv, std::string("SSH_AUTH_SOCK"));
    }
    auto tmux = Tmux::start(argv, t);
    EXPECT_TRUE(tmux) << tmux.error().what();
    if (!tmux) return {};
    auto screen = tmux->waitFor(
        [&](const std::string& s) {
          return s.find(kHelpLine) != std::string::npos || s.find(kPrompt) != std::string::npos ||
                 tmux->exited();
        },
        60s);
    if (!screen) return {};
    if (screen->find(kHelpLine) != std::string::npos) {
      EXPECT_TRUE(tmux->sendKeys({"q"}));
      Result<int> status = tmux->waitForExit(30s);
      EXPECT_TRUE(status && *status == 0) << "q did not end the dashboard with 0:\n" << tmux->capture();
      return {Verdict::kGetsIn, {}};
    }
    if (screen->find(kPrompt) != std::string::npos) return {Verdict::kPrompted, shownLines(*screen)};
    // With the pane's history: a fresh pane may scroll its first lines out of sight.
    Result<int> status = tmux->waitForExit(30s);
    EXPECT_TRUE(status && *status == 1) << "a refusal ends with status 1:\n" << tmux->capture();
    return {Verdict::kRefused, shownLines(tmux->tmux({"capture-pane", "-p", "-S", "-"}).out)};
  }

  // The connections the main sshd has seen so far.
  int connectionsSeen() const { return countOf(sshd->log(), "Connection from 127.0.0.1"); }

  TempDir caDir{"brenvik-e2e-ca-"};
  std::optional<SSHServer> sshd;
  std::optional<SSHServer> kexOnly;
  std::optional<Agent> loginAgent;
  std::optional<Agent> strangerAgent;
  const ClosedPort closed;
  KeyPair webKey;
  KeyPair certifiedKey;
  KeyPair bareKey;
  std::string otherConfig;
  std::string log;
};

TEST_F(SSHParity, BothGetInOrBothAreRefused) {
  ASSERT_GT(closed.port(), 0);
  const std::string port = std::to_string(sshd->port());
  const std::string user = sshd->user();
  const std::string kexPort = std::to_string(kexOnly->port());
  const Verdict in = Verdict::kGetsIn;
  const Verdict refused = Verdict::kRefused;
  const Case cases[] = {
      // The ssh config: an alias with HostName, User, Port and IdentityFile.
      {"Host alias from ~/.ssh/config", {"web"}, AgentWith::kNone, in, in},
      {"-F none: no alias", {"-F", "none", "web"}, AgentWith::kNone, refused, refused, "brenvik: web:22: "},
      {"-F FILE: its alias to a closed port",
       {"-F", otherConfig, "web"},
       AgentWith::kNone,
       refused,
       refused,
       fmt::format("brenvik: web:{}: connection refused", closed.port())},
      {"-F FILE: an alias only it has", {"-F", otherConfig, "shop"}, AgentWith::kNone, in, in},
      // MaxAuthTries 3: seven agent keys the server does not know use up the
      // tries unless IdentitiesOnly (in the config) offers only the file's.
      {"agent of 7 other keys, no IdentitiesOnly",
       {"web"},
       AgentWith::kSevenStrangers,
       refused,
       refused,
       "unable to authenticate"},
      {"agent of 7 other keys, IdentitiesOnly yes", {"only"}, AgentWith::kSevenStrangers, in, in},
      // The encrypted default key is never asked about while the agent gets in.
      {"agent first, encrypted default key",
       {"-p", port, user + "@127.0.0.1"},
       AgentWith::kTheLoginKey,
       in,
       in},
      {"user certificate beside the key",
       {"-p", port, "-i", certifiedKey.privatePath, user + "@127.0.0.1"},
       AgentWith::kNone,
       in,
       in},
      {"the same kind of key without a certificate",
       {"-p", port, "-i", bareKey.privatePath, user + "@127.0.0.1"},
       AgentWith::kNone,
       refused,
       refused,
       "the server accepted none of the keys offered (" + bareKey.privatePath + ")"},
      // Target spellings.
      {"ssh://user@127.0.0.1:PORT",
       {"ssh://" + user + "@127.0.0.1:" + port},
       AgentWith::kTheLoginKey,
       in,
       in},
      {"ssh://user@[127.0.0.1]:PORT",
       {"ssh://" + user + "@[127.0.0.1]:" + port},
       AgentWith::kTheLoginKey,
       in,
       in},
      // A recorded difference: ssh takes "[127.0.0.1]:PORT" after the "@" for
      // a host name and cannot resolve it; brenvik's target form
      // user@[host]:port (for IPv6 addresses above all) gets in.
      {"user@[127.0.0.1]:PORT", {user + "@[127.0.0.1]:" + port}, AgentWith::kTheLoginKey, refused, in},
      {"@127.0.0.1: empty user",
       {"-p", port, "@127.0.0.1"},
       AgentWith::kTheLoginKey,
       refused,
       refused,
       "brenvik: ",
       true},
      {"-p 99999",
       {"-p", "99999", user + "@127.0.0.1"},
       AgentWith::kTheLoginKey,
       refused,
       refused,
       "99999",
       true},
      // The recorded difference: libssh 0.10 has no sntrup761x25519.
      {"server offers only sntrup761x25519-sha512",
       {"-p", kexPort, user + "@127.0.0.1"},
       AgentWith::kTheLoginKey,
       in,
       refused,
       "brenvik: 127.0.0.1:" + kexPort +
           ": brenvik and the host share no key exchange method (the host offers "
           "sntrup761x25519-sha512@openssh.com); see KexAlgorithms in its sshd_config",
       false,
       true},
  };

  std::string table = "case | ssh | brenvik\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int connectionsBefore = connectionsSeen();
    const Seen ssh = sshSees(c);
    const Seen ours = brenvikSees(c);
    table += c.name + " | " + ssh.summary() + " | " + ours.summary() + "\n";

    EXPECT_EQ(verdictName(ssh.verdict), verdictName(c.ssh)) << ssh.summary();
    EXPECT_EQ(verdictName(ours.verdict), verdictName(c.brenvik)) << ours.summary();
    if (c.beforeConnecting) {
      EXPECT_EQ(connectionsSeen(), connectionsBefore) << "a client dialled the server:\n" << sshd->log();
    }
    if (ours.verdict != Verdict::kRefused) continue;
    const std::string all = fmt::format("{}", fmt::join(ours.lines, "\n"));
    ASSERT_FALSE(ours.lines.empty());
    const std::string& line = ours.lines.front();
    EXPECT_TRUE(line.starts_with("brenvik: ")) << all;
    EXPECT_NE(line.find(c.brenvikSays), std::string::npos) << all;
    if (c.oneShortLine) {
      EXPECT_EQ(ours.lines.size(), 1u) << all;
      EXPECT_LT(line.size(), 200u) << all;
    }
  }
  // The log names connections, so the before-connecting rows saw none.
  EXPECT_GT(connectionsSeen(), 0) << sshd->log();
  std::cout << table;
  RecordProperty("table", table);
}

}  // namespace
}  // namespace brenvik::e2e
