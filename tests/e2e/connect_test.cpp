// connect, the host-key check, the authentication chain and runCommand
// against a real OpenSSH sshd on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "harness/harness.h"
#include "host/follow_log.h"
#include "ssh/client.h"
#include "ssh_env.h"

namespace brenvik::e2e {
namespace {

std::string portText(const SSHServer& s) { return std::to_string(s.port()); }

// Waits until a remote command has made the file (the host is this machine).
bool waitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fileExists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Output a remote command wrote before some point has reached the client
// once a command started after that point has come back over the same
// connection: sshd forwards a channel's output in order with the rest.
void roundTrip(ssh::Client& client) {
  ssh::CommandResult r = client.runCommand("true");
  EXPECT_FALSE(r.error) << r.error->what();
}

class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SSHServer::start();
    ASSERT_TRUE(s) << s.error().what();
    server_.emplace(std::move(*s));
  }
  SSHServer& server() { return *server_; }
  std::string address() { return "127.0.0.1:" + portText(server()); }

  // Connects with HOME = the server's HOME and the given agent socket.
  Result<std::shared_ptr<ssh::Client>> connect(std::optional<std::string> agent = std::nullopt,
                                               const std::string& keyPath = "") {
    ClientEnv env(server().home(), std::move(agent));
    ssh::IdentityOptions identity;
    if (!keyPath.empty()) identity.files = {keyPath};
    return ssh::connect(server().target(), server().port(), identity);
  }

  void expectWorks(Result<std::shared_ptr<ssh::Client>>& client) {
    ASSERT_TRUE(client) << client.error().what() << "\n" << server().log();
    ssh::CommandResult r = (*client)->runCommand("echo ok");
    EXPECT_EQ(r.output, "ok\n");
    EXPECT_FALSE(r.error) << r.error->what();
  }

  // Logs in with a fresh agent that holds the server's client key, and runs
  // a command.
  void expectAgentLogin() {
    auto agent = Agent::start();
    ASSERT_TRUE(agent) << agent.error().what();
    ASSERT_TRUE(agent->add(server().clientKey()));
    auto client = connect(agent->socket());
    expectWorks(client);
  }

  // Runs "echo started; touch MARKER; sleep 30" on `client` from `waiter`,
  // its result into `pending`, and returns once "started" has reached the
  // client: the marker is made after the echo, and a round trip after the
  // marker brings the output across.
  void startPendingSleep(ssh::Client& client, std::optional<ssh::CommandResult>& pending,
                         std::thread& waiter) {
    const std::string marker = server().dir().file("started");
    waiter = std::thread([&client, &pending, marker] {
      pending = client.runCommand("echo started; touch " + marker + "; sleep 30");
    });
    ASSERT_TRUE(waitForFile(marker));
    roundTrip(client);
  }

  // Waits for the pending sleep that the test began to end at `since`: it
  // ended well before the remote sleep would have by itself, with the output
  // it had printed.
  void expectEndedEarly(std::optional<ssh::CommandResult>& pending, std::thread& waiter,
                        std::chrono::steady_clock::time_point since) {
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - since, std::chrono::seconds(20));
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->output, "started\n");
  }

  std::optional<SSHServer> server_;
};

TEST(ConnectRefused, ErrorNamesTheAddressInPlainWords) {
  const ClosedPort closed;  // nothing listens there
  const int port = closed.port();
  ASSERT_GT(port, 0);
  TempDir home;
  ClientEnv env(home.path(), std::nullopt);
  ASSERT_TRUE(writeFile(home.file("key"), "not a key"));
  auto client = ssh::connect("me@127.0.0.1", port, {.files = {home.file("key")}});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().what().rfind(
                "auth setup failed: key files found but could not be loaded: " + home.file("key") + " (", 0),
            0u)
      << client.error().what();

  auto k = makeKey(home.path(), "id");
  ASSERT_TRUE(k) << k.error().what();
  client = ssh::connect("me@127.0.0.1", port, {.files = {k->privatePath}});
  ASSERT_FALSE(client);
  const std::string refused =
      ": connection refused: nothing listens on that port; check the port (-p) and that sshd runs on the "
      "host";
  EXPECT_EQ(client.error().what(), "127.0.0.1:" + std::to_string(port) + refused);

  // An IPv6 literal keeps its brackets in the address, and is dialled
  // without them (a resolver failure would mean the brackets went along).
  client = ssh::connect("me@[::1]", port, {.files = {k->privatePath}});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().what(), "[::1]:" + std::to_string(port) + refused);
}

TEST_F(ConnectTest, HostKeyRefusalsSayWhatAndWhere) {
  const std::string entry = "[127.0.0.1]:" + portText(server());
  struct Case {
    const char* name;
    std::function<Status()> prepare;
    const char* says;
  } cases[] = {
      {"unknown host",
       [&] { return server().useKnownHosts("[127.0.0.1]:1 " + server().clientKey().publicLine + "\n"); },
       "is not listed in"},
      {"missing file",
       [&] {
         server().removeKnownHosts();
         return Status{};
       },
       "does not exist"},
      {"changed key", [&] { return server().useChangedKnownHosts(); }, "has changed"},
      {"other key type", [&] { return server().useOtherTypeKnownHosts(); }, "other types"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.prepare());
    auto client = connect(std::nullopt, server().clientKey().privatePath);
    ASSERT_FALSE(client);
    const std::string text = client.error().what();
    EXPECT_EQ(text.rfind(address() + ": host key verification failed: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_NE(text.find(entry), std::string::npos) << text;
    EXPECT_NE(text.find(server().knownHostsPath()), std::string::npos) << text;
  }
}

TEST_F(ConnectTest, AcceptsPortEntryAndHashedEntry) {
  ASSERT_TRUE(server().useScannedKnownHosts());
  auto plain = connect(std::nullopt, server().clientKey().privatePath);
  expectWorks(plain);
  ASSERT_TRUE(server().useHashedKnownHosts());
  EXPECT_EQ(readFile(server().knownHostsPath()).find("127.0.0.1"), std::string::npos);
  auto hashed = connect(std::nullopt, server().clientKey().privatePath);
  expectWorks(hashed);
}

TEST_F(ConnectTest, RefusesAKeyMarkedRevoked) {
  // Every scanned key stays listed, and each is also revoked by a hashed
  // pattern for this host.
  ASSERT_TRUE(server().useHashedKnownHosts());
  std::string content = readFile(server().knownHostsPath());
  std::string lines = server().knownHostsLines();
  size_t pos = 0;
  while (pos < lines.size()) {
    size_t end = lines.find('\n', pos);
    if (end == std::string::npos) end = lines.size();
    const std::string line = lines.substr(pos, end - pos);
    const size_t sp = line.find(' ');
    if (sp != std::string::npos) content += "@revoked *,!nothing" + line.substr(sp) + "\n";
    pos = end + 1;
  }
  ASSERT_TRUE(server().useKnownHosts(content));
  auto client = connect(std::nullopt, server().clientKey().privatePath);
  ASSERT_FALSE(client);
  EXPECT_NE(client.error().what().find("@revoked"), std::string::npos) << client.error().what();
}

TEST_F(ConnectTest, LogsInWithTheAgentAlone) {
  server().removeDefaultKeys();
  expectAgentLogin();
}

TEST_F(ConnectTest, LogsInWithAKeyFile) {
  // The default file in HOME (installed by the harness), and a path given as -i.
  auto byDefault = connect();
  expectWorks(byDefault);
  server().removeDefaultKeys();
  auto given = connect(std::nullopt, server().clientKey().privatePath);
  expectWorks(given);
}

TEST_F(ConnectTest, AgentCarriesTheLoginWhenEveryKeyFileIsBroken) {
  server().removeDefaultKeys();
  ASSERT_TRUE(server().installKeyFile("garbage\n", "id_ed25519"));
  ASSERT_TRUE(server().installKeyFile(
      "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n", "id_rsa"));
  expectAgentLogin();
}

TEST_F(ConnectTest, DeadAgentSocketIsLikeNoAgent) {
  server().removeDefaultKeys();
  auto client = connect(server().dir().file("no-agent.sock"), "");
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().what(),
            "auth setup failed: no SSH auth method available \u2014 no agent (SSH_AUTH_SOCK) and no key "
            "files found in [" +
                server().sshDir() + "/id_ed25519 " + server().sshDir() + "/id_ecdsa " + server().sshDir() +
                "/id_rsa]");
}

TEST_F(ConnectTest, RefusedKeysEndInAnErrorNamingTheAddress) {
  auto other = server().makeKey("stranger");
  ASSERT_TRUE(other) << other.error().what();
  auto client = connect(std::nullopt, other->privatePath);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().what().rfind(address() + ": ", 0), 0u) << client.error().what();
}

TEST(ConnectBounded, ServerThatDropsUsForTooManyKeysIsAnError) {
  // sshd drops the client after two refused keys; libssh must not go on
  // polling the dead connection.
  auto server = SSHServer::start({.installClientKey = false, .extraConfig = {"MaxAuthTries 2"}});
  ASSERT_TRUE(server) << server.error().what();
  auto agent = Agent::start();
  ASSERT_TRUE(agent) << agent.error().what();
  for (int i = 0; i < 4; ++i) {
    auto k = server->makeKey("stranger" + std::to_string(i));
    ASSERT_TRUE(k) << k.error().what();
    ASSERT_TRUE(agent->add(*k));
  }
  ClientEnv env(server->home(), agent->socket());
  const auto start = std::chrono::steady_clock::now();
  auto client = ssh::connect(server->target(), server->port(), {.files = {server->clientKey().privatePath}});
  ASSERT_FALSE(client);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  // In plain words, with what to do.
  const std::string text = client.error().what();
  EXPECT_EQ(text.rfind("127.0.0.1:" + std::to_string(server->port()) + ": ", 0), 0u) << text;
  EXPECT_NE(
      text.find("; the host closed the connection after too many failed logins (its "
                "MaxAuthTries): offer fewer keys, e.g. name the one to use with -i, or set IdentitiesOnly"),
      std::string::npos)
      << text;
}

TEST_F(ConnectTest, RunCommandKeepsOutputOfAFailedCommand) {
  auto client = connect(std::nullopt, server().clientKey().privatePath);
  ASSERT_TRUE(client) << client.error().what();
  ssh::CommandResult r = (*client)->runCommand("printf x; exit 1");
  EXPECT_EQ(r.output, "x");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->what(), "Process exited with status 1");

  r = (*client)->runCommand("echo out; echo err >&2; kill -TERM $$");
  EXPECT_EQ(r.output, "out\n");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->what(), "Process exited with signal TERM");

  // Standard input is empty: cat ends at once.
  r = (*client)->runCommand("cat; echo done");
  EXPECT_EQ(r.output, "done\n");
  EXPECT_FALSE(r.error);
}

TEST_F(ConnectTest, ManyThreadsShareTheConnectionBesideBusyChannels) {
  auto client = connect(std::nullopt, server().clientKey().privatePath);
  ASSERT_TRUE(client) << client.error().what();
  // Beside the commands: a log stream fed all the time, and a command with
  // a lot of output.
  const std::string log = server().dir().file("busy.log");
  ASSERT_TRUE(writeFile(log, ""));
  auto queue = std::make_shared<LineQueue>(8192);
  auto done = std::make_shared<DoneSignal>();
  ASSERT_TRUE(host::followLog(**client, log, std::nullopt, queue, done));
  std::atomic<bool> stop{false};
  std::atomic<size_t> streamed{0};
  std::thread feeder([&] {
    while (!stop) {
      appendFile(log, std::string(2000, 'x') + "\n");
      streamed += lineTexts(queue->popBatch(10000)).size();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread busy([&] {
    ssh::CommandResult r = (*client)->runCommand("seq 1 300000");
    EXPECT_FALSE(r.error);
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 300000);
  });
  std::atomic<int> next{0}, good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < 20;) {
        ssh::CommandResult r = (*client)->runCommand("echo run" + std::to_string(i));
        if (!r.error && r.output == "run" + std::to_string(i) + "\n") ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  busy.join();
  stop = true;
  feeder.join();
  done->raise();
  EXPECT_EQ(good.load(), 20);
  EXPECT_GT(streamed.load(), 0u);
}

TEST_F(ConnectTest, CloseEndsPendingCommandsAndLaterCallsFail) {
  auto client = connect(std::nullopt, server().clientKey().privatePath);
  ASSERT_TRUE(client) << client.error().what();
  std::optional<ssh::CommandResult> pending;
  std::thread waiter;
  ASSERT_NO_FATAL_FAILURE(startPendingSleep(**client, pending, waiter));
  const auto start = std::chrono::steady_clock::now();
  (*client)->close();
  ASSERT_NO_FATAL_FAILURE(expectEndedEarly(pending, waiter, start));
  EXPECT_TRUE(pending->error);
  (*client)->close();
  ssh::CommandResult after = (*client)->runCommand("echo never");
  EXPECT_TRUE(after.error);
  EXPECT_EQ(after.output, "");
}

TEST_F(ConnectTest, LostConnectionFailsPendingCommands) {
  auto client = connect(std::nullopt, server().clientKey().privatePath);
  ASSERT_TRUE(client) << client.error().what();
  std::optional<ssh::CommandResult> pending;
  std::thread waiter;
  ASSERT_NO_FATAL_FAILURE(startPendingSleep(**client, pending, waiter));
  // The shell's parent is the wrapper that ends the command's tree with the
  // channel; the wrapper's parent is the sshd process that serves this
  // connection.
  const auto start = std::chrono::steady_clock::now();
  ssh::CommandResult killer = (*client)->runCommand("kill -KILL $(cut -d' ' -f4 /proc/$PPID/stat)");
  EXPECT_TRUE(killer.error);
  ASSERT_NO_FATAL_FAILURE(expectEndedEarly(pending, waiter, start));
  ASSERT_TRUE(pending->error);
  EXPECT_NE(pending->error->what().find("connection lost"), std::string::npos) << pending->error->what();
  EXPECT_TRUE((*client)->runCommand("echo never").error);
}

}  // namespace
}  // namespace brenvik::e2e
