// The ssh config and jump hosts through the real brenvik in tmux against
// real sshds on 127.0.0.1: a Host alias, -F, -p over Port, and a target
// that only a bastion can reach (a second real user on the bastion, and an
// nftables rule that resets every other user's connections to the target),
// through -J and through ProxyJump, with each hop's host key checked.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "harness/port_guard.h"
#include "harness/test_user.h"
#include "ssh/client.h"
#include "ssh/ssh_config.h"
#include "ssh_env.h"

namespace brenvik::e2e {
namespace {

// Text on the screen that counts as the dashboard being up; every wait below uses it, so a change
// to the tab bar's wording or spacing has to be made here as well.
const char* const kHelp = "[1] LIVE   [2] 1 DAY   [3] 1 WEEK   [4] ERRORS   [Q] QUIT";

// brenvik refused to start (exit status 1); stderr says why.
Result<std::string> refusal(const std::string& home, std::vector<std::string> args) {
  // The subcommand goes in front of the caller's arguments; `args` is a copy, so the caller's
  // vector stays as it was.
  args.insert(args.begin(), "ssh");
  RunResult r = runBrenvik(args, home, {}, 60s);
  // Any other status, 0 included, turns into an error that carries stderr. Callers therefore
  // assert the Result first and only then search the text.
  if (r.status != 1) return fail(fmt::format("exit status {}: {}", r.status, r.err));
  return r.err;
}

// brenvik with HOME set, in a fresh tmux.
class Run {
 public:
  // brenvik is the pane's own program, with no shell around it, so the status waitForExit gives is
  // brenvik's. Success here only means that tmux started: a refusal by brenvik shows up later, in
  // showsDashboardAndQuits.
  static Result<Run> start(const std::string& home, std::vector<std::string> args) {
    std::vector<std::string> argv{BRENVIK_BINARY, "ssh"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto t = Tmux::start(argv, {.width = 200, .height = 40, .env = {{"HOME", home}}});
    if (!t) return std::unexpected(t.error());
    return Run(std::move(*t));
  }
  Tmux& tmux() { return tmux_; }

  // The dashboard came up; q ends it with status 0.
  Status showsDashboardAndQuits() {
    // The error carries the pane's text, so a run that was refused reports what brenvik printed
    // instead of just a timeout.
    if (auto frame = tmux_.waitFor(kHelp, 30s); !frame) return fail("no dashboard:\n" + tmux_.capture());
    if (auto st = tmux_.sendKeys({"q"}); !st) return st;
    Result<int> status = tmux_.waitForExit(30s);
    // The wait's own failure is tested first, since `status` holds no number to compare in that
    // case.
    if (!status || *status != 0) return fail("quit did not end it with 0:\n" + tmux_.capture());
    return {};
  }

 private:
  // Private, so that start is the way to get a Run and `tmux_` begins as a session that did start.
  explicit Run(Tmux t) : tmux_(std::move(t)) {}
  Tmux tmux_;
};

TEST(SSHConfig, AliasGivesHostUserPortAndKeyAndTheCommandLineWins) {
  // Without the installed key a login can succeed only if brenvik takes IdentityFile from the
  // config, or -i.
  auto sshd = SSHServer::start({.installClientKey = false});
  ASSERT_TRUE(sshd) << sshd.error().what();
  const std::string log = sshd->dir().file("access.log");
  ASSERT_TRUE(writeFile(log, ""));
  // Nothing is expected to listen on this port: the entry `closed` differs from `web` in its Port,
  // so it connects only when something overrides that.
  const int closedPort = freePort();
  // The key is at no default path: only IdentityFile names it.
  ASSERT_TRUE(
      writeFile(sshd->sshDir() + "/config",
                fmt::format("Host web\n"
                            "  HostName 127.0.0.1\n"
                            "  Port {port}\n"
                            "  User {user}\n"
                            "  IdentityFile {key}\n"
                            "  SomeKeywordLibsshDoesNotKnow yes\n"
                            "Host closed\n"
                            "  HostName 127.0.0.1\n"
                            "  Port {closed}\n"
                            "  User {user}\n"
                            "  IdentityFile {key}\n"
                            "Host viacommand\n"
                            "  HostName 127.0.0.1\n"
                            "  Port {port}\n"
                            "  IdentityFile {key}\n"
                            "  ProxyCommand bash -c 'exec 3<>/dev/tcp/%h/%p; cat <&3 & exec cat >&3'\n",
                            fmt::arg("port", sshd->port()), fmt::arg("user", sshd->user()),
                            fmt::arg("key", sshd->clientKey().privatePath), fmt::arg("closed", closedPort))));

  {
    // The command line gives just the log and the alias; address, port, user and key all have to
    // come from the `Host web` entry.
    auto run = Run::start(sshd->home(), {"-l", log, "web"});
    ASSERT_TRUE(run) << run.error().what();
    Status shown = run->showsDashboardAndQuits();
    EXPECT_TRUE(shown) << shown.error().what() << sshd->log();
  }
  {
    // libssh runs ProxyCommand with %h and %p of the hop.
    auto run = Run::start(sshd->home(), {"-l", log, "viacommand"});
    ASSERT_TRUE(run) << run.error().what();
    Status shown = run->showsDashboardAndQuits();
    EXPECT_TRUE(shown) << shown.error().what();
  }
  {
    // -p wins over Port.
    auto run = Run::start(sshd->home(), {"-l", log, "-p", std::to_string(sshd->port()), "closed"});
    ASSERT_TRUE(run) << run.error().what();
    Status shown = run->showsDashboardAndQuits();
    EXPECT_TRUE(shown) << shown.error().what();
  }
  {
    // The same alias without -p: now the entry's Port applies, and the connection has to fail.
    auto screen = refusal(sshd->home(), {"-l", log, "closed"});
    ASSERT_TRUE(screen) << screen.error().what();
    EXPECT_NE(screen->find(fmt::format("brenvik: closed:{}", closedPort)), std::string::npos) << *screen;
    // The unknown keyword stands under another Host of the same file. Reading past it must leave
    // no complaint on stderr.
    EXPECT_EQ(screen->find("SomeKeywordLibsshDoesNotKnow"), std::string::npos) << *screen;
  }
  {
    // -F none reads no config: "web" is a name to look up, on port 22.
    auto screen =
        refusal(sshd->home(), {"-l", log, "-F", "none", "-i", sshd->clientKey().privatePath, "web"});
    ASSERT_TRUE(screen) << screen.error().what();
    EXPECT_NE(screen->find("brenvik: web:22"), std::string::npos) << *screen;
  }
  {
    // HOME still holds a good config with a `web` entry, so this also shows that a missing -F file
    // is an error and does not fall back to that one.
    auto screen = refusal(sshd->home(), {"-l", log, "-F", sshd->dir().file("missing"), "web"});
    ASSERT_TRUE(screen) << screen.error().what();
    EXPECT_NE(screen->find("cannot read the config file"), std::string::npos) << *screen;
  }
}

TEST(SSHConfig, UserKnownHostsFileReplacesTheUsersKnownHostsFiles) {
  auto sshd = SSHServer::start();
  ASSERT_TRUE(sshd) << sshd.error().what();
  const std::string log = sshd->dir().file("access.log");
  ASSERT_TRUE(writeFile(log, ""));
  const std::string other = sshd->dir().file("other_known_hosts");
  // No User and no IdentityFile here: the login runs on the defaults, which leaves the host key as
  // the thing the two cases vary.
  const std::string config = fmt::format(
      "Host web\n  HostName 127.0.0.1\n  Port {}\n  UserKnownHostsFile {}\n", sshd->port(), other);
  ASSERT_TRUE(writeFile(sshd->sshDir() + "/config", config));
  // The second row is what tells replacing from adding: if ~/.ssh/known_hosts were still read next
  // to the config's file, brenvik would find the key there and connect.
  struct Case {
    const char* name;
    std::string defaultFile;  // ~/.ssh/known_hosts
    std::string otherFile;    // the config's
    bool connects;
  } cases[] = {
      {"the key only in the config's file", "", sshd->knownHostsLines(), true},
      {"the key only in ~/.ssh/known_hosts", sshd->knownHostsLines(), "", false},
  };
  // Both files are written anew for each case, so no key from the row before is left to be found.
  for (const Case& c : cases) {
    ASSERT_TRUE(sshd->useKnownHosts(c.defaultFile));
    ASSERT_TRUE(writeFile(other, c.otherFile));
    if (c.connects) {
      auto run = Run::start(sshd->home(), {"-l", log, "web"});
      ASSERT_TRUE(run) << run.error().what();
      Status shown = run->showsDashboardAndQuits();
      EXPECT_TRUE(shown) << c.name << ": " << shown.error().what();
    } else {
      auto err = refusal(sshd->home(), {"-l", log, "web"});
      ASSERT_TRUE(err) << c.name << ": " << err.error().what();
      // The path in the message has to be the config's file, which shows where brenvik looked.
      EXPECT_NE(err->find("is not listed in " + other), std::string::npos) << c.name << ": " << *err;
    }
  }
}

// A target whose port only the bastion's user may connect to.
class JumpHost : public ::testing::Test {
 protected:
  // The order matters: the user exists before the bastion that logs it in, and the guard needs the
  // target's port and the user's uid. A failed ASSERT leaves SetUp early with the later optionals
  // empty; gtest then skips the test body, so the tests may dereference them unchecked.
  void SetUp() override {
    auto user = TestUser::create();
    ASSERT_TRUE(user) << user.error().what();
    jumpUser_.emplace(std::move(*user));
    auto bastion = SSHServer::start({.loginUser = jumpUser_->name()});
    ASSERT_TRUE(bastion) << bastion.error().what();
    bastion_.emplace(std::move(*bastion));
    auto target = SSHServer::start();
    ASSERT_TRUE(target) << target.error().what();
    target_.emplace(std::move(*target));
    // The target's HOME is brenvik's: its key logs in on both.
    ASSERT_TRUE(bastion_->authorize(target_->clientKey()));
    // Matching is by uid: a connection forwarded by the bastion is opened under the jump user's
    // account and passes. From here on the user running the tests is shut out of the target's
    // port.
    auto guard = PortGuard::start(target_->port(), jumpUser_->uid());
    ASSERT_TRUE(guard) << guard.error().what();
    guard_.emplace(std::move(*guard));
    log_ = target_->dir().file("access.log");
    ASSERT_TRUE(writeFile(log_, ""));
  }

  std::string jumpArgument() const {
    return fmt::format("{}@127.0.0.1:{}", jumpUser_->name(), bastion_->port());
  }
  // Both keys go into the target's home because that is the HOME brenvik runs with. The two texts
  // are joined as they are, so the first must end with a newline.
  Status knowBoth() const {
    return target_->useKnownHosts(target_->knownHostsLines() + bastion_->knownHostsLines());
  }
  // -p is the target's port; the bastion's port travels inside the -J argument.
  std::vector<std::string> viaJ() const {
    return {"-l", log_, "-p", std::to_string(target_->port()), "-J", jumpArgument(), target_->target()};
  }

  // Declared first: removed after the servers have stopped.
  std::optional<TestUser> jumpUser_;
  std::optional<SSHServer> bastion_;
  std::optional<SSHServer> target_;
  // Members are destroyed in reverse order, so the guard goes before the servers, while the target
  // still exists.
  std::optional<PortGuard> guard_;
  std::string log_;
};

TEST_F(JumpHost, ReachesTheTargetOnlyThroughTheBastionByDashJAndByProxyJump) {
  ASSERT_TRUE(knowBoth());
  // OpenSSH's ssh cannot reach the target directly, and neither can brenvik.
  RunResult direct = target_->ssh("true");
  // Checks the fixture itself: if the target could be reached directly, a login through the
  // bastion would prove nothing.
  EXPECT_NE(direct.status, 0) << "the target is reachable without the bastion";
  {
    auto screen =
        refusal(target_->home(), {"-l", log_, "-p", std::to_string(target_->port()), target_->target()});
    ASSERT_TRUE(screen) << screen.error().what();
  }
  {
    auto run = Run::start(target_->home(), viaJ());
    ASSERT_TRUE(run) << run.error().what();
    Status shown = run->showsDashboardAndQuits();
    EXPECT_TRUE(shown) << shown.error().what() << bastion_->log();
  }
  // From here the bastion takes only its own key, which only its Host entry names:
  // each hop logs in with its own entry's identity.
  ASSERT_TRUE(
      writeFile(bastion_->dir().file("authorized_keys"), bastion_->clientKey().publicLine + "\n", 0644));
  // `inner` names no identity and `bast` names the bastion's own key. A client that used one
  // entry's identity for both hops would be turned away by one of them. ProxyJump also gives an
  // alias here, so the jump host's address, port and user must be looked up in turn.
  ASSERT_TRUE(
      writeFile(target_->sshDir() + "/config",
                fmt::format("Host inner\n"
                            "  HostName 127.0.0.1\n"
                            "  Port {port}\n"
                            "  ProxyJump bast\n"
                            "Host bast\n"
                            "  HostName 127.0.0.1\n"
                            "  Port {bastionPort}\n"
                            "  User {jumpUser}\n"
                            "  IdentityFile {bastionKey}\n",
                            fmt::arg("port", target_->port()), fmt::arg("bastionPort", bastion_->port()),
                            fmt::arg("jumpUser", jumpUser_->name()),
                            fmt::arg("bastionKey", bastion_->clientKey().privatePath))));
  {
    auto run = Run::start(target_->home(), {"-l", log_, "inner"});
    ASSERT_TRUE(run) << run.error().what();
    Status shown = run->showsDashboardAndQuits();
    EXPECT_TRUE(shown) << shown.error().what() << bastion_->log();
  }
  // Shows that the direct attempts above met the guard's rule and did not fail for some other
  // reason, such as a target that was down.
  EXPECT_GT(guard_->refusedPackets(), 0);
}

// Drives the ssh library in this process, without tmux or the dashboard, so that the bytes can be
// compared exactly.
TEST_F(JumpHost, CarriesMegabytesIntactAndClosingEndsEveryHop) {
  ASSERT_TRUE(knowBoth());
  ClientEnv env(target_->home(), std::nullopt);
  Result<std::vector<ssh::JumpEntry>> jump = ssh::parseJumpList(jumpArgument());
  ASSERT_TRUE(jump) << jump.error().what();
  Result<ssh::Target> target = ssh::parseTarget(target_->target());
  ASSERT_TRUE(target) << target.error().what();
  Result<ssh::ResolvedLink> link = ssh::resolveLink({.target = *target,
                                                     .port = static_cast<std::uint16_t>(target_->port()),
                                                     .jump = *jump,
                                                     .home = target_->home(),
                                                     .localUser = currentUser()});
  ASSERT_TRUE(link) << link.error().what();
  // One entry from the jump list plus the target itself.
  ASSERT_EQ(link->hops.size(), 2u);
  auto client = ssh::connect(*link, target->host);
  ASSERT_TRUE(client) << client.error().what();
  // About 11 MB: more than the SSH windows and every buffer of the pump.
  std::string expected;
  // The same text that seq prints: 10,888,896 bytes, of which the 500,001 seven-digit numbers with
  // their newlines make 4,000,008.
  for (int i = 1; i <= 1'500'000; ++i) expected += std::to_string(i) + "\n";
  ssh::CommandResult r = (*client)->runCommand("seq 1 1500000");
  // gtest evaluates the streamed message only on failure, so `r.error` is dereferenced only when
  // it is set.
  EXPECT_FALSE(r.error) << r.error->what();
  EXPECT_EQ(r.output.size(), expected.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings of some 11 MB on a
  // mismatch. The size check before it gives the useful numbers.
  EXPECT_TRUE(r.output == expected) << "the output differs from seq's";
  EXPECT_FALSE((*client)->linkError());

  (*client)->close();
  // The servers end their session processes some time after the client closes, so both are polled
  // until neither has one left or 30 seconds are over.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while ((!bastion_->sessionProcesses().empty() || !target_->sessionProcesses().empty()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  // The loop may also have ended on the deadline; checking each server by itself tells which hop
  // was left open.
  EXPECT_TRUE(bastion_->sessionProcesses().empty()) << "the bastion still serves the closed link";
  EXPECT_TRUE(target_->sessionProcesses().empty()) << "the target still serves the closed link";
}

TEST_F(JumpHost, RefusalsNameTheHopAndEachHostKeyIsChecked) {
  const std::string both = target_->knownHostsLines() + bastion_->knownHostsLines();
  const int closedPort = freePort();
  // Each row breaks one thing. A failure at the bastion is reported with the prefix `jump host`,
  // one at the target with its plain address, so the texts also check which hop gets the blame.
  struct Case {
    const char* name;
    std::string knownHosts;
    std::vector<std::string> args;
    std::vector<std::string> says;  // on stderr, each
  } cases[] = {
      {"bastion's key unknown",
       target_->knownHostsLines(),
       viaJ(),
       {fmt::format("jump host 127.0.0.1:{}: host key verification failed", bastion_->port()),
        "known_hosts"}},
      {"target's key unknown",
       bastion_->knownHostsLines(),
       viaJ(),
       {fmt::format("brenvik: 127.0.0.1:{}: host key verification failed", target_->port()), "known_hosts"}},
      {"the bastion cannot reach the target",
       both,
       {"-l", log_, "-p", std::to_string(closedPort), "-J", jumpArgument(), target_->target()},
       {fmt::format("jump host 127.0.0.1:{}: cannot reach 127.0.0.1:{} from there", bastion_->port(),
                    closedPort)}},
  };
  for (const Case& c : cases) {
    // Replaces the file for every row, so that a key missing in one case is not supplied by
    // another. In the last row both keys are known, which leaves the closed port as the cause.
    ASSERT_TRUE(target_->useKnownHosts(c.knownHosts));
    auto err = refusal(target_->home(), c.args);
    ASSERT_TRUE(err) << c.name << ": " << err.error().what();
    for (const std::string& text : c.says)
      EXPECT_NE(err->find(text), std::string::npos) << c.name << ":\n" << *err;
  }
}

TEST_F(JumpHost, LosingTheBastionIsALostLinkThatNamesItAndTheWholeChainIsRedialled) {
  ASSERT_TRUE(knowBoth());
  auto run = Run::start(target_->home(), viaJ());
  ASSERT_TRUE(run) << run.error().what();
  ASSERT_TRUE(run->tmux().waitFor(kHelp, 30s)) << run->tmux().capture();
  // Without these waits the list taken below could be empty, and there would be no session to
  // kill.
  ASSERT_TRUE(bastion_->waitForSessionProcesses(1));
  ASSERT_TRUE(target_->waitForSessionProcesses(1));
  // Used twice: to cut the link, and at the end to tell new sessions from old ones.
  const std::vector<pid_t> bastionSessions = bastion_->sessionProcesses();
  {
    // The bastion takes no new connection meanwhile, so the loss stays on screen.
    auto listener = StoppedProcesses::stop({bastion_->pid()});
    ASSERT_TRUE(listener) << listener.error().what();
    // Kills the sessions that carry the link, not the listening sshd, which is merely stopped: it
    // has to accept the reconnect after this block.
    ASSERT_TRUE(killProcesses(bastionSessions));
    auto lost = run->tmux().waitFor(
        [&](const std::string& s) {
          return s.find(fmt::format("jump host 127.0.0.1:{}", bastion_->port())) != std::string::npos;
        },
        30s);
    EXPECT_TRUE(lost) << run->tmux().capture();
  }
  // The automatic reconnect dials the bastion again, then the target through it.
  auto back = run->tmux().waitFor(
      [&](const std::string& s) {
        // The first line of the screen; with no newline, find gives npos and substr takes the
        // whole text.
        const std::string header = s.substr(0, s.find('\n'));
        // `disconnected` contains `connected`, so finding the word is not enough and the other
        // states are ruled out by name.
        return header.find("connected") != std::string::npos &&
               header.find("disconnected") == std::string::npos &&
               header.find("reconnecting") == std::string::npos;
      },
      60s);
  EXPECT_TRUE(back) << run->tmux().capture();
  std::vector<pid_t> now = bastion_->sessionProcesses();
  // Guards the loop below, which would pass without checking anything on an empty list.
  EXPECT_FALSE(now.empty());
  for (pid_t p : now)
    EXPECT_EQ(std::ranges::count(bastionSessions, p), 0) << "an old bastion session still serves";
  ASSERT_TRUE(run->tmux().sendKeys({"q"}));
  // Asks only that brenvik ends in time; the exit status is not compared here.
  EXPECT_TRUE(run->tmux().waitForExit(30s));
}

}  // namespace
}  // namespace brenvik::e2e
