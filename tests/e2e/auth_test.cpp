// Authentication as OpenSSH's ssh does it, with the real binary (in tmux)
// and the library against a real sshd and ssh-agent: the agent first and no
// prompt while it gets in, a passphrase asked for only for a key the server
// would take, several -i, IdentitiesOnly against an agent full of other
// keys, user certificates beside a key file and in the agent.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "keys/ssh_wire.h"
#include "ssh/auth.h"
#include "ssh/auth_agent.h"
#include "ssh/client.h"
#include "ssh_env.h"

namespace brenvik::e2e {
namespace {

const std::string kPass = "c0rrect-h0rse";
const std::string kPrompt = "Enter passphrase for ";
const char* const kDashboardHelp = "[Q] QUIT";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

Status encrypt(const KeyPair& key) { return encryptKey(key, kPass); }
Status certify(const KeyPair& ca, const KeyPair& key) { return certifyKey(ca, key, currentUser()); }

class AuthLikeSSH : public ::testing::Test {
 protected:
  void startServer(SSHServerOptions options = {.installClientKey = false}) {
    auto s = SSHServer::start(options);
    ASSERT_TRUE(s) << s.error().what();
    sshd.emplace(std::move(*s));
    log = sshd->dir().file("access.log");
    ASSERT_TRUE(writeFile(log, ""));
  }
  void startAgent() {
    auto a = Agent::start();
    ASSERT_TRUE(a) << a.error().what();
    agent.emplace(std::move(*a));
  }
  KeyPair key(const std::string& name, bool authorized) {
    auto k = sshd->makeKey(name);
    EXPECT_TRUE(k) << k.error().what();
    if (authorized) {
      EXPECT_TRUE(sshd->authorize(*k));
    }
    return *k;
  }

  // brenvik in a shell in tmux, followed by its exit status.
  Result<Tmux> start(const std::vector<std::string>& extraArgs, int port = 0) {
    std::vector<std::string> argv =
        dashboardArgv(BRENVIK_BINARY, *sshd, {.logPath = log, .extraArgs = extraArgs});
    if (port != 0) argv[3] = std::to_string(port);
    const std::string script = shellJoin(argv) + "; echo \"EXIT=$?\"; sleep 120";
    TmuxOptions t{.width = 200, .height = 40, .env = {{"HOME", sshd->home()}}};
    if (agent) {
      t.env.push_back({"SSH_AUTH_SOCK", agent->socket()});
      std::erase(t.unsetEnv, std::string("SSH_AUTH_SOCK"));
    }
    return Tmux::start({"sh", "-c", script}, t);
  }

  // The dashboard opens with no prompt ever shown; q ends it.
  void expectDashboardWithoutPrompt(const std::vector<std::string>& extraArgs) {
    auto tmux = start(extraArgs);
    ASSERT_TRUE(tmux) << tmux.error().what();
    auto shown = tmux->waitFor(
        [](const std::string& s) {
          return s.find(kDashboardHelp) != std::string::npos || s.find("EXIT=") != std::string::npos;
        },
        60s);
    ASSERT_TRUE(shown) << shown.error().what() << sshd->log();
    ASSERT_NE(shown->find(kDashboardHelp), std::string::npos) << *shown << sshd->log();
    EXPECT_EQ(shown->find(kPrompt), std::string::npos) << *shown;
    ASSERT_TRUE(tmux->sendKeys({"q"}));
    auto after = tmux->waitFor("EXIT=", 30s);
    ASSERT_TRUE(after) << after.error().what();
    EXPECT_EQ(after->find(kPrompt), std::string::npos) << *after;
    EXPECT_NE(after->find("EXIT=0"), std::string::npos) << *after;
  }

  // Runs to the end (no dashboard expected) and returns the screen.
  std::string runToExit(const std::vector<std::string>& extraArgs, int port = 0) {
    auto tmux = start(extraArgs, port);
    EXPECT_TRUE(tmux) << tmux.error().what();
    if (!tmux) return "";
    auto after = tmux->waitFor("EXIT=", 60s);
    EXPECT_TRUE(after) << after.error().what() << "\n" << tmux->capture();
    return after.value_or(tmux->capture());
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(sshd->port()); }

  std::optional<SSHServer> sshd;
  std::optional<Agent> agent;
  std::string log;
};

// A working agent beside an encrypted default key: never a prompt, whether
// the server would take that key or not.
TEST_F(AuthLikeSSH, WorkingAgentAndEncryptedDefaultKeyNeverPrompt) {
  for (bool fileAuthorized : {false, true}) {
    SCOPED_TRACE(fileAuthorized ? "the server accepts the file's key too"
                                : "the server refuses the file's key");
    startServer();
    startAgent();
    const KeyPair inAgent = key("agent_key", true);
    ASSERT_TRUE(agent->add(inAgent));
    const KeyPair file = key("file_key", fileAuthorized);
    ASSERT_TRUE(encrypt(file));
    ASSERT_TRUE(sshd->installKey(file, "id_ed25519"));
    ASSERT_TRUE(writeFile(sshd->sshDir() + "/id_ed25519.pub", file.publicLine + "\n"));
    expectDashboardWithoutPrompt({});
    agent.reset();
  }
}

// Without an agent an encrypted key is unlocked only after the host key
// check, and only when the server would take it.
TEST_F(AuthLikeSSH, PassphraseOnlyForAKeyTheServerTakes) {
  startServer();
  const KeyPair accepted = key("accepted", true);
  const KeyPair refused = key("refused", false);
  ASSERT_TRUE(encrypt(accepted));
  ASSERT_TRUE(encrypt(refused));

  // Refused: no prompt, and the failure names the key offered.
  std::string screen = runToExit({"-i", refused.privatePath});
  EXPECT_EQ(count(screen, kPrompt), 0u) << screen;
  EXPECT_NE(
      screen.find(address() + ": unable to authenticate: the server accepted none of the keys offered (" +
                  refused.privatePath + ")"),
      std::string::npos)
      << screen;

  // Nothing listens, or the host key is not known: no prompt either.
  const ClosedPort closed;
  screen = runToExit({"-i", accepted.privatePath}, closed.port());
  EXPECT_EQ(count(screen, kPrompt), 0u) << screen;
  EXPECT_NE(screen.find("refused"), std::string::npos) << screen;
  const std::string knownHosts = readFile(sshd->knownHostsPath());
  sshd->removeKnownHosts();
  screen = runToExit({"-i", accepted.privatePath});
  EXPECT_EQ(count(screen, kPrompt), 0u) << screen;
  EXPECT_NE(screen.find("host key verification failed"), std::string::npos) << screen;
  ASSERT_TRUE(sshd->useKnownHosts(knownHosts));

  // Accepted, after a refused one: exactly one prompt, for it.
  auto tmux = start({"-i", refused.privatePath, "-i", accepted.privatePath});
  ASSERT_TRUE(tmux) << tmux.error().what();
  auto prompted = tmux->waitFor(kPrompt + accepted.privatePath + ":", 30s);
  ASSERT_TRUE(prompted) << prompted.error().what() << sshd->log();
  EXPECT_EQ(count(*prompted, kPrompt), 1u) << *prompted;
  ASSERT_TRUE(tmux->sendLiteral(kPass));
  ASSERT_TRUE(tmux->sendKeys({"Enter"}));
  auto dash = tmux->waitFor(kDashboardHelp, 60s);
  ASSERT_TRUE(dash) << dash.error().what() << sshd->log();
  ASSERT_TRUE(tmux->sendKeys({"q"}));
  auto after = tmux->waitFor("EXIT=", 30s);
  ASSERT_TRUE(after) << after.error().what();
  EXPECT_EQ(count(*after, kPrompt), 1u) << *after;
  EXPECT_NE(after->find("EXIT=0"), std::string::npos) << *after;
}

TEST_F(AuthLikeSSH, SecondKeyFileGetsIn) {
  startServer();
  const KeyPair stranger = key("stranger", false);
  const KeyPair mine = key("mine", true);
  expectDashboardWithoutPrompt({"-i", stranger.privatePath, "-i", mine.privatePath});
}

// An ed25519 key in a PKCS#8 file (as `openssl genpkey` writes it, plain and
// encrypted) logs in; its public key is given to sshd in OpenSSH's form.
TEST_F(AuthLikeSSH, PKCS8Ed25519KeysLogIn) {
  startServer();
  const std::string plain = sshd->dir().file("p8_plain");
  const std::string locked = sshd->dir().file("p8_locked");
  for (const std::vector<std::string>& argv : {
           std::vector<std::string>{"openssl", "genpkey", "-algorithm", "ed25519", "-out", plain},
           std::vector<std::string>{"openssl", "pkcs8", "-topk8", "-in", plain, "-out", locked, "-passout",
                                    "pass:" + kPass},
           std::vector<std::string>{"chmod", "600", plain, locked},
       }) {
    RunResult r = run(argv);
    ASSERT_EQ(r.status, 0) << describe(r);
  }
  // OpenSSH's tools do not read these files; Python writes the public line.
  RunResult pub =
      run({"python3", "-c",
           "import base64,struct,subprocess,sys\n"
           "der=subprocess.check_output(['openssl','pkey','-in',sys.argv[1],'-pubout','-outform','DER'])\n"
           "s=lambda b: struct.pack('>I',len(b))+b\n"
           "print('ssh-ed25519 '+base64.b64encode(s(b'ssh-ed25519')+s(der[-32:])).decode()+' p8')",
           plain});
  ASSERT_EQ(pub.status, 0) << describe(pub);
  while (!pub.out.empty() && pub.out.back() == '\n') pub.out.pop_back();
  ASSERT_TRUE(sshd->authorize({.privatePath = plain, .publicPath = "", .publicLine = pub.out}));
  expectDashboardWithoutPrompt({"-i", plain});

  auto tmux = start({"-i", locked});
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(tmux->waitFor(kPrompt + locked + ":", 30s)) << tmux->capture() << sshd->log();
  ASSERT_TRUE(tmux->sendLiteral(kPass));
  ASSERT_TRUE(tmux->sendKeys({"Enter"}));
  ASSERT_TRUE(tmux->waitFor(kDashboardHelp, 60s)) << tmux->capture() << sshd->log();
  ASSERT_TRUE(tmux->sendKeys({"q"}));
  ASSERT_TRUE(tmux->waitFor("EXIT=0", 30s)) << tmux->capture();
}

// sshd at MaxAuthTries 3 and an agent holding 7 keys it does not know: the
// agent alone uses up the tries; IdentitiesOnly offers only the file's key
// (from the file, or the agent's copy of it, never a prompt).
TEST_F(AuthLikeSSH, IdentitiesOnlyGetsPastAnAgentFullOfOtherKeys) {
  startServer({.installClientKey = false, .extraConfig = {"MaxAuthTries 3"}});
  startAgent();
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(agent->add(key("other" + std::to_string(i), false)));
  const KeyPair file = key("file", true);
  const KeyPair agentCopy = key("agent_copy", true);
  ASSERT_TRUE(agent->add(agentCopy));
  ASSERT_TRUE(encrypt(agentCopy));

  ClientEnv env(sshd->home(), agent->socket());
  struct Case {
    const char* name;
    std::string file;
    bool identitiesOnly;
    bool connects;
  } cases[] = {
      {"every agent key first", file.privatePath, false, false},
      {"IdentitiesOnly, the key from its file", file.privatePath, true, true},
      {"IdentitiesOnly, the encrypted file's key from the agent", agentCopy.privatePath, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client =
        ssh::connect(sshd->target(), sshd->port(), {.files = {c.file}, .identitiesOnly = c.identitiesOnly});
    if (!c.connects) {
      ASSERT_FALSE(client);
      EXPECT_NE(client.error().what().find("unable to authenticate: the keys offered (the agent's 8 keys: "),
                std::string::npos)
          << client.error().what();
      EXPECT_NE(client.error().what().find("IdentitiesOnly"), std::string::npos) << client.error().what();
      continue;
    }
    ASSERT_TRUE(client) << client.error().what() << "\n" << sshd->log();
    EXPECT_EQ((*client)->runCommand("echo ok").output, "ok\n");
  }
}

// A user certificate signed by the CA sshd trusts, the plain key not in
// authorized_keys: beside the key file (plain or encrypted), or in the agent.
TEST_F(AuthLikeSSH, UserCertificates) {
  TempDir caDir;
  auto ca = makeKey(caDir.path(), "ca");
  ASSERT_TRUE(ca) << ca.error().what();
  startServer({.installClientKey = false, .extraConfig = {"TrustedUserCAKeys " + ca->publicPath}});

  // Without the certificate the key is refused.
  const KeyPair user = key("user", false);
  std::string screen = runToExit({"-i", user.privatePath});
  EXPECT_NE(screen.find("the server accepted none of the keys offered (" + user.privatePath + ")"),
            std::string::npos)
      << screen;

  ASSERT_TRUE(certify(*ca, user));
  expectDashboardWithoutPrompt({"-i", user.privatePath});

  // Encrypted: the certificate is offered first, and its key unlocked once.
  const KeyPair locked = key("locked", false);
  ASSERT_TRUE(certify(*ca, locked));
  ASSERT_TRUE(encrypt(locked));
  auto tmux = start({"-i", locked.privatePath});
  ASSERT_TRUE(tmux) << tmux.error().what();
  auto prompted = tmux->waitFor(kPrompt + locked.privatePath + ":", 30s);
  ASSERT_TRUE(prompted) << prompted.error().what() << sshd->log();
  ASSERT_TRUE(tmux->sendLiteral(kPass));
  ASSERT_TRUE(tmux->sendKeys({"Enter"}));
  auto dash = tmux->waitFor(kDashboardHelp, 60s);
  ASSERT_TRUE(dash) << dash.error().what() << sshd->log();
  ASSERT_TRUE(tmux->sendKeys({"q"}));
  auto after = tmux->waitFor("EXIT=0", 30s);
  ASSERT_TRUE(after) << after.error().what() << tmux->capture();
  EXPECT_EQ(count(*after, kPrompt), 1u) << *after;

  // The agent holds the key and its certificate (ssh-add takes the
  // -cert.pub beside the key); no key file at all.
  startAgent();
  const KeyPair held = key("held", false);
  ASSERT_TRUE(certify(*ca, held));
  ASSERT_TRUE(agent->add(held));
  EXPECT_NE(agent->list().find("-cert-v01@openssh.com"), std::string::npos) << agent->list();
  sshd->removeDefaultKeys();
  expectDashboardWithoutPrompt({});
}

// When nothing gets in, the failure lists what was offered, in order: the
// agent's keys by count and comment, each file's certificate and key, and
// the files left out with the reason.
TEST_F(AuthLikeSSH, FailureListsWhatWasOffered) {
  startServer();
  startAgent();
  ASSERT_TRUE(agent->add(key("agent_one", false)));
  ASSERT_TRUE(agent->add(key("agent_two", false)));
  TempDir caDir;
  auto ca = makeKey(caDir.path(), "ca");  // a CA this sshd does not trust
  ASSERT_TRUE(ca) << ca.error().what();
  const KeyPair file = key("file", false);
  ASSERT_TRUE(certify(*ca, file));
  const std::string broken = sshd->dir().file("broken");
  ASSERT_TRUE(writeFile(broken, "not a key\n", 0600));

  ClientEnv env(sshd->home(), agent->socket());
  auto client = ssh::connect(sshd->target(), sshd->port(), {.files = {file.privatePath, broken}});
  ASSERT_FALSE(client);
  const std::string text = client.error().what();
  const std::string listed =
      address() +
      ": unable to authenticate: the server accepted none of the keys offered (the agent's "
      "2 keys: agent_one, agent_two; certificate " +
      file.privatePath + "-cert.pub; " + file.privatePath + "; " + broken + " (";
  EXPECT_EQ(text.rfind(listed, 0), 0u) << text;
  EXPECT_EQ(text.back(), ')') << text;
}

// A key unlocked at the first connect is used again on a reconnect: the
// link comes back with no second prompt.
TEST_F(AuthLikeSSH, ReconnectReusesTheUnlockedKeyWithoutAPrompt) {
  startServer();
  const KeyPair locked = key("locked", true);
  ASSERT_TRUE(encrypt(locked));
  auto tmux = start({"-i", locked.privatePath});
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(tmux->waitFor(kPrompt + locked.privatePath + ":", 30s)) << sshd->log();
  ASSERT_TRUE(tmux->sendLiteral(kPass));
  ASSERT_TRUE(tmux->sendKeys({"Enter"}));
  ASSERT_TRUE(tmux->waitFor(kDashboardHelp, 60s)) << sshd->log();
  ASSERT_TRUE(sshd->waitForSessionProcesses(1));

  ASSERT_TRUE(killProcesses(sshd->sessionProcesses()));
  auto down = tmux->waitFor(
      [](const std::string& s) {
        return s.find("disconnected") != std::string::npos || s.find("reconnecting") != std::string::npos;
      },
      30s);
  ASSERT_TRUE(down) << down.error().what();
  auto up = tmux->waitFor(
      [](const std::string& s) {
        const std::string header = s.substr(0, s.find('\n'));
        return header.find("connected") != std::string::npos &&
               header.find("disconnected") == std::string::npos &&
               header.find("reconnecting") == std::string::npos;
      },
      60s);
  ASSERT_TRUE(up) << up.error().what() << sshd->log();
  EXPECT_EQ(up->find(kPrompt), std::string::npos) << *up;

  ASSERT_TRUE(tmux->sendKeys({"q"}));
  auto after = tmux->waitFor("EXIT=0", 30s);
  ASSERT_TRUE(after) << after.error().what() << tmux->capture();
  EXPECT_EQ(count(*after, kPrompt), 1u) << *after;
}

// The filter between libssh and the agent, against a real ssh-agent: only
// the chosen keys are listed, and only they may sign.
TEST(AgentFilter, ListsAndSignsOnlyTheChosenKeys) {
  auto agent = Agent::start();
  ASSERT_TRUE(agent) << agent.error().what();
  TempDir dir;
  for (const char* name : {"k0", "k1", "k2"}) {
    auto k = makeKey(dir.path(), name);
    ASSERT_TRUE(k) << k.error().what();
    ASSERT_TRUE(agent->add(*k));
  }
  ClientEnv env(dir.path(), agent->socket());
  auto socket = ssh::agentAuth();
  ASSERT_TRUE(socket);
  auto ids = ssh::requestAgentIdentities(socket->socket.get());
  ASSERT_TRUE(ids) << ids.error().what();
  ASSERT_EQ(ids->size(), 3u);

  auto filter = ssh::AgentFilter::start(std::move(socket->socket), {(*ids)[1]});
  ASSERT_TRUE(filter) << filter.error().what();
  UniqueFd client = filter->takeClientSocket();
  auto listed = ssh::requestAgentIdentities(client.get());
  ASSERT_TRUE(listed) << listed.error().what();
  EXPECT_EQ(*listed, std::vector<ssh::AgentIdentity>{(*ids)[1]});

  // The code of the filter's answer to a request (-1: no answer).
  const auto ask = [&](uint8_t code, const std::function<void(keys::WireWriter&)>& fields) -> int {
    keys::WireWriter body;
    body.raw(std::span<const uint8_t>(&code, 1));
    fields(body);
    keys::WireWriter message;
    message.string(body.bytes());
    if (::send(client.get(), message.bytes().data(), message.bytes().size(), MSG_NOSIGNAL) < 0) return -1;
    uint8_t head[5];
    if (::recv(client.get(), head, 5, MSG_WAITALL) != 5) return -1;
    const uint32_t length =
        (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
    std::vector<uint8_t> rest(length - 1);
    if (!rest.empty() && ::recv(client.get(), rest.data(), rest.size(), MSG_WAITALL) != ssize_t(rest.size()))
      return -1;
    return head[4];
  };
  // SSH2_AGENTC_SIGN_REQUEST (13): a signature (14) for the chosen key, a
  // failure (5) for the others, and the filter goes on serving.
  const auto sign = [&](const keys::PublicKeyBlob& key) {
    return ask(13, [&](keys::WireWriter& w) {
      w.string(key.bytes);
      w.string(std::string_view("data to sign"));
      w.uint32(0);
    });
  };
  EXPECT_EQ(sign((*ids)[0].key), 5);
  EXPECT_EQ(sign((*ids)[1].key), 14);
  EXPECT_EQ(sign((*ids)[2].key), 5);
  // Nothing else reaches the agent: removing keys (18, 19) or locking it
  // (22) is refused, and it still holds every key.
  EXPECT_EQ(ask(18, [&](keys::WireWriter& w) { w.string((*ids)[1].key.bytes); }), 5);
  EXPECT_EQ(ask(19, [](keys::WireWriter&) {}), 5);
  EXPECT_EQ(ask(22, [](keys::WireWriter& w) { w.string(std::string_view("password")); }), 5);
  EXPECT_EQ(sign((*ids)[1].key), 14);
  EXPECT_EQ(count(agent->list(), "\n"), 3u) << agent->list();
}

}  // namespace
}  // namespace brenvik::e2e
