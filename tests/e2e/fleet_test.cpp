// A fleet end to end: the real brenvik following eight real sshd, each
// host's own Caddy and log, named through an ssh config and a hosts file.
// LIVE's merged total is the sum Caddy served, each SERVERS row its own
// host's count; one sshd cut mid-run shows in its row while the others
// count on exactly, and once it is back every total is exact again.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <numeric>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "harness/live_screen.h"

namespace brenvik::e2e {
namespace {

constexpr int kHosts = 8;

// The header's words for the fleet.
const std::string kFleetOf = fmt::format("fleet of {}", kHosts);
const std::string kAllConnected = fmt::format("{}  {} connected", kFleetOf, kHosts);
const std::string kOneDown = fmt::format("{} connected · 1 ", kHosts - 1);

// The number in a SERVERS row's REQUESTS column.
std::optional<long long> rowRequests(const std::string& screen, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(screen, m, std::regex(" " + name + " +([0-9,]+) "))) return std::nullopt;
  std::string digits = m[1].str();
  std::erase(digits, ',');
  return std::stoll(digits);
}

// The SERVERS row of a server, as drawn.
std::string rowOf(const std::string& screen, const std::string& name) {
  for (std::size_t at = 0; at < screen.size();) {
    const std::size_t end = std::min(screen.find('\n', at), screen.size());
    const std::string line = screen.substr(at, end - at);
    if (line.find(" " + name + " ") != std::string::npos) return line;
    at = end + 1;
  }
  return {};
}

class Fleet : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kHosts; ++i) {
      auto s = SSHServer::start();
      ASSERT_TRUE(s) << s.error().what();
      servers.push_back(std::move(*s));
      auto c = CaddyServer::start();
      ASSERT_TRUE(c) << c.error().what();
      caddies.push_back(std::move(*c));
    }
    // One HOME (the first server's) that knows every host and whose key
    // every host takes; the hosts by name through its ssh config.
    std::string known;
    std::string config;
    std::string hostsFile;
    for (int i = 0; i < kHosts; ++i) {
      const SSHServer& s = servers[static_cast<std::size_t>(i)];
      if (i > 0) {
        ASSERT_TRUE(s.authorize(servers[0].clientKey()));
      }
      known += s.knownHostsLines();
      if (!known.ends_with('\n')) known += '\n';
      config +=
          fmt::format("Host web{}\n  HostName 127.0.0.1\n  Port {}\n  User {}\n", i + 1, s.port(), s.user());
      hostsFile += fmt::format("web{} {}\n", i + 1, caddies[static_cast<std::size_t>(i)].logPath());
    }
    ASSERT_TRUE(servers[0].useKnownHosts(known));
    ASSERT_TRUE(writeFile(servers[0].sshDir() + "/config", config, 0600));
    hostsPath = servers[0].dir().file("fleet-hosts");
    ASSERT_TRUE(writeFile(hostsPath, "# the fleet\n\n" + hostsFile));
  }

  void TearDown() override {
    if (tmux && !tmux->exited()) {
      (void)tmux->sendKeys({"q"});
      (void)tmux->waitForExit(30s);
    }
    for (const CaddyServer& c : caddies) {
      for (pid_t pid : tailsFollowing(c.logPath())) ::kill(pid, SIGTERM);
    }
  }

  Status open() {
    TmuxOptions t;
    t.width = 120;
    t.height = 50;
    t.env = {{"HOME", servers[0].home()}};
    auto started = Tmux::start({BRENVIK_BINARY, "ssh", "--hosts", hostsPath}, t);
    if (!started) return std::unexpected(started.error());
    tmux.emplace(std::move(*started));
    if (auto frame = tmux->waitFor(kHelpLine, 60s); !frame) return std::unexpected(frame.error());
    for (const CaddyServer& c : caddies) {
      if (!waitForTail(c.logPath()))
        return fail("no remote tail settled for " + c.logPath() + ":\n" + tmux->capture());
    }
    return {};
  }

  // Requests to host i: `ok` answered 200 and `failed` answered 500.
  void serve(std::size_t i, int ok, int failed) {
    if (ok > 0) {
      ASSERT_TRUE(caddies[i].request("a.test", "/ok", ok));
    }
    if (failed > 0) {
      ASSERT_TRUE(caddies[i].request("b.test", "/fail", failed));
    }
    served[i] += ok + failed;
    ASSERT_TRUE(caddies[i].waitForLogLines(static_cast<std::size_t>(served[i])));
  }

  // Polls until LIVE's total and every row show what was served (the rows
  // of `except` aside); fails at once when a figure goes past it.
  Result<std::string> waitForServed(std::optional<std::size_t> except = std::nullopt,
                                    std::chrono::milliseconds timeout = 30s) {
    long long total = 0;
    for (std::size_t i = 0; i < kHosts; ++i) {
      if (i != except) total += served[i];
    }
    auto screen = waitForRequests(*tmux, except ? total + shownBefore : total, timeout);
    if (!screen) return screen;
    return tmux->waitFor(
        [&](const std::string& s) {
          for (std::size_t i = 0; i < kHosts; ++i) {
            const long long want = i == except ? shownBefore : served[i];
            if (rowRequests(s, fmt::format("web{}", i + 1)) != want) return false;
          }
          return true;
        },
        timeout);
  }

  std::vector<SSHServer> servers;
  std::vector<CaddyServer> caddies;
  std::string hostsPath;
  std::optional<Tmux> tmux;
  std::array<long long, kHosts> served{};
  long long shownBefore = 0;  // of the server that is down
};

TEST_F(Fleet, MergedTotalsAreExactAcrossAnOutageOfOneHost) {
  ASSERT_TRUE(open());
  auto header = tmux->waitFor(kAllConnected, 30s);
  ASSERT_TRUE(header) << header.error().what();

  serve(0, 5, 2);
  serve(1, 9, 0);
  serve(2, 3, 1);
  for (std::size_t i = 3; i < kHosts; ++i) serve(i, static_cast<int>(i), 0);
  auto all = waitForServed();
  ASSERT_TRUE(all) << all.error().what() << "\n" << tmux->capture();
  // The host answering 5xx most often leads; the others by name.
  const std::size_t web1 = all->find(" web1 "), web2 = all->find(" web2 "), web3 = all->find(" web3 ");
  EXPECT_LT(web1, web3) << *all;
  EXPECT_LT(web3, web2) << *all;

  // web2's sshd goes away: its connection killed, nothing listening.
  const std::vector<pid_t> sessions = servers[1].sessionProcesses();  // found through the listener
  ASSERT_FALSE(sessions.empty());
  servers[1].stopListener();
  ASSERT_TRUE(killProcesses(sessions));
  auto down = tmux->waitFor(
      [](const std::string& s) {
        const std::string row = rowOf(s, "web2");
        return row.find("reconnecting") != std::string::npos || row.find("disconnected") != std::string::npos;
      },
      30s);
  ASSERT_TRUE(down) << down.error().what() << "\n" << tmux->capture();
  EXPECT_NE(down->find(kOneDown + "reconnecting"), std::string::npos) << *down;
  shownBefore = served[1];

  // The others count on exactly; web2's lines wait in its log.
  serve(0, 4, 0);
  serve(2, 6, 0);
  serve(1, 5, 1);
  auto during = waitForServed(1);
  ASSERT_TRUE(during) << during.error().what() << "\n" << tmux->capture();

  // Back: web2 resumes where it stopped, and the totals are exact again.
  ASSERT_TRUE(servers[1].restart({}));
  auto back = tmux->waitFor(kAllConnected, 90s);
  ASSERT_TRUE(back) << back.error().what() << "\n" << tmux->capture();
  ASSERT_TRUE(waitForTail(caddies[1].logPath(), 30s));
  serve(0, 2, 0);
  serve(1, 2, 0);
  serve(2, 2, 0);
  serve(kHosts - 1, 2, 0);
  auto after = waitForServed(std::nullopt, 60s);
  ASSERT_TRUE(after) << after.error().what() << "\n" << tmux->capture();
  // A line counted twice would arrive late: give it a bounded moment.
  std::this_thread::sleep_for(1500ms);
  const std::string screen = tmux->capture();
  EXPECT_EQ(requestsShown(screen), std::accumulate(served.begin(), served.end(), 0LL)) << screen;
  for (std::size_t i = 0; i < kHosts; ++i) {
    EXPECT_EQ(rowRequests(screen, fmt::format("web{}", i + 1)), served[i]) << screen;
  }

  // Narrowed to one server, LIVE counts that one only; S returns.
  ASSERT_TRUE(tmux->sendKeys({"s", "s"}));
  auto narrowed = tmux->waitFor(fmt::format("HOST: web2 (2 of {})", kHosts), 10s);
  ASSERT_TRUE(narrowed) << narrowed.error().what() << "\n" << tmux->capture();
  EXPECT_EQ(requestsShown(*narrowed), served[1]) << *narrowed;
  ASSERT_TRUE(tmux->sendKeys({"S"}));
  auto fleet = tmux->waitFor("HOST: " + kFleetOf, 10s);
  ASSERT_TRUE(fleet) << fleet.error().what();
}

// A host that cannot be reached at the start does not stop the others: it
// shows as failed with why, and is retried like a lost link.
TEST_F(Fleet, HostDownAtTheStartIsFailedAndTheOthersRun) {
  servers[2].stopListener();
  TmuxOptions t;
  t.width = 120;
  t.height = 50;
  t.env = {{"HOME", servers[0].home()}};
  auto started = Tmux::start({BRENVIK_BINARY, "ssh", "--hosts", hostsPath}, t);
  ASSERT_TRUE(started) << started.error().what();
  tmux.emplace(std::move(*started));
  auto failed = tmux->waitFor(kOneDown + "failed", 60s);
  ASSERT_TRUE(failed) << failed.error().what() << "\n" << tmux->capture();
  EXPECT_NE(rowOf(*failed, "web3").find("failed: web3:"), std::string::npos) << *failed;
  EXPECT_NE(rowOf(*failed, "web3").find("connection refused"), std::string::npos) << *failed;
  ASSERT_TRUE(waitForTail(caddies[0].logPath()));
  ASSERT_TRUE(waitForTail(caddies[1].logPath()));
  serve(0, 3, 0);
  serve(1, 4, 0);
  shownBefore = 0;
  auto counted = waitForServed(2);
  ASSERT_TRUE(counted) << counted.error().what() << "\n" << tmux->capture();

  ASSERT_TRUE(servers[2].restart({}));
  auto up = tmux->waitFor(kAllConnected, 90s);
  ASSERT_TRUE(up) << up.error().what() << "\n" << tmux->capture();
  ASSERT_TRUE(waitForTail(caddies[2].logPath(), 30s));
  serve(2, 5, 0);
  auto all = waitForServed();
  ASSERT_TRUE(all) << all.error().what() << "\n" << tmux->capture();
}

}  // namespace
}  // namespace brenvik::e2e
