// The harness's fault makers: each one makes its fault happen for real and
// undoes it, so the slow fault tests can trust them.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <latch>
#include <regex>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "harness/proc_table.h"

namespace brenvik::e2e {
namespace {

TEST(HarnessFaults, PacketDropSilencesOnePortUntilRemoved) {
  auto caddy = CaddyServer::start();
  ASSERT_TRUE(caddy) << caddy.error().what();
  auto other = CaddyServer::start();
  ASSERT_TRUE(other) << other.error().what();
  ASSERT_TRUE(tcpConnectsWithin(caddy->port(), 2s));

  // A table left by a test program that was killed mid-drop.
  auto gone = Process::spawn({"true"});
  ASSERT_TRUE(gone) << gone.error().what();
  ASSERT_TRUE(gone->wait(5s));
  const std::string orphan = fmt::format("brenvik_drop_{}_0", gone->pid());
  ASSERT_EQ(run({"nft", "add", "table", "inet", orphan}).status, 0);

  std::string table;
  {
    auto drop = PacketDrop::start(caddy->port());
    ASSERT_TRUE(drop) << drop.error().what();
    table = drop->table();
    EXPECT_TRUE(nftTableExists(table));
    EXPECT_FALSE(nftTableExists(orphan));
    // Two drops of one test program never share a table.
    auto second = PacketDrop::start(other->port());
    ASSERT_TRUE(second) << second.error().what();
    const std::string secondTable = second->table();
    EXPECT_NE(secondTable, table);
    ASSERT_TRUE(second->stop());
    EXPECT_FALSE(nftTableExists(secondTable));
    EXPECT_TRUE(nftTableExists(table));

    // Nothing answers on the dropped port: no refusal either, just silence.
    EXPECT_FALSE(tcpConnectsWithin(caddy->port(), 1s));
    EXPECT_GT(drop->droppedPackets(), 0);
    // Other ports carry on.
    EXPECT_EQ(other->get("a.test", "/ok").value_or(-1), 200);
  }
  EXPECT_FALSE(nftTableExists(table));
  EXPECT_TRUE(tcpConnectsWithin(caddy->port(), 2s));
  EXPECT_EQ(caddy->get("a.test", "/ok").value_or(-1), 200);
}

// The remote command of holdConnection, unique to this test program.
std::string holdingCommand() { return "sleep " + uniqueSleepTime(); }

// The remote sleeps of holdConnection: sshd leaves a command without a
// terminal running when its session dies, so they are ended by pid when the
// test ends, not ten minutes later.
class RemoteSleeps {
 public:
  ~RemoteSleeps() {
    for (pid_t p : pids()) ::kill(p, SIGKILL);
  }
  static std::vector<pid_t> pids() {
    std::vector<pid_t> out;
    for (pid_t p : processesMentioning(holdingCommand())) {
      if (processName(p) == "sleep") out.push_back(p);
    }
    return out;
  }
};

// An OpenSSH client holding a connection open (its remote command sleeps),
// so the server has one session to stop or kill.
Result<Process> holdConnection(const SSHServer& sshd, const TempDir& dir) {
  std::vector<std::string> argv = sshd.sshArgs();
  argv.insert(argv.end(), {sshd.target(), "--", holdingCommand()});
  return Process::spawn(argv, {.env = {.set = {{"HOME", sshd.home()}}},
                               .stdoutPath = dir.file("ssh.out"),
                               .stderrPath = dir.file("ssh.out")});
}

TEST(HarnessFaults, SessionProcessesStopContinueAndDie) {
  auto sshd = SSHServer::start();
  ASSERT_TRUE(sshd) << sshd.error().what();
  TempDir dir;
  const RemoteSleeps remoteSleeps;
  auto client = holdConnection(*sshd, dir);
  ASSERT_TRUE(client) << client.error().what();
  // Once the remote command runs, the session's processes are all there.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto remoteSleep = [] { return !RemoteSleeps::pids().empty(); };
  while (!remoteSleep() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(remoteSleep()) << sshd->log();
  const std::vector<pid_t> sessions = sshd->sessionProcesses();
  ASSERT_FALSE(sessions.empty());
  for (pid_t p : sessions) {
    EXPECT_EQ(processName(p), "sshd");
    EXPECT_NE(p, sshd->pid());
  }

  {
    auto stopped = StoppedProcesses::stop(sessions);
    ASSERT_TRUE(stopped) << stopped.error().what();
    for (pid_t p : sessions) EXPECT_EQ(processState(p), 'T') << p;
    // The listener is not among them: new connections are served meanwhile.
    RunResult r = sshd->ssh("echo ok", 20s);
    EXPECT_EQ(r.out, "ok\n") << describe(r);
  }
  EXPECT_TRUE(waitForState(sessions, 'S', 5s)) << "continued at the end of the scope";
  EXPECT_TRUE(client->running());

  ASSERT_TRUE(killProcesses(sessions));
  // The client sees its connection go.
  EXPECT_TRUE(client->wait(20s).has_value()) << readFile(dir.file("ssh.out"));
}

TEST(HarnessFaults, RestartWithNewHostKeysKeepsThePortAndTheOldKnownHosts) {
  auto sshd = SSHServer::start();
  ASSERT_TRUE(sshd) << sshd.error().what();
  const int port = sshd->port();
  const std::string before = sshd->knownHostsLines();
  const pid_t oldListener = sshd->pid();

  ASSERT_TRUE(sshd->restart({.newHostKeys = false}));
  EXPECT_EQ(sshd->port(), port);
  EXPECT_NE(sshd->pid(), oldListener);
  EXPECT_EQ(sshd->knownHostsLines(), before);
  EXPECT_EQ(sshd->ssh("echo same").out, "same\n") << sshd->log();

  ASSERT_TRUE(sshd->restart({.newHostKeys = true}));
  EXPECT_EQ(sshd->port(), port);
  EXPECT_NE(sshd->knownHostsLines(), before);
  EXPECT_EQ(readFile(sshd->knownHostsPath()), before);
  // OpenSSH refuses the new keys against the old known_hosts...
  RunResult refused = sshd->ssh("echo no");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos)
      << describe(refused);
  // ...and accepts them once they are the known ones.
  ASSERT_TRUE(sshd->useScannedKnownHosts());
  EXPECT_EQ(sshd->ssh("echo new").out, "new\n") << sshd->log();
}

TEST(HarnessFaults, ResourceWatchSeesThreadsComeAndStays) {
  const int base = readProcStatus(::getpid()).value_or(ProcStatus{}).threads;
  ASSERT_GT(base, 0);
  ResourceWatch watch(::getpid(), 10ms);
  std::latch started(4), release(1);
  std::vector<std::thread> extra;
  for (int i = 0; i < 3; ++i) {
    extra.emplace_back([&] {
      started.count_down();
      release.wait();
    });
  }
  started.arrive_and_wait();
  const size_t seen = watch.sampleCount();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (watch.sampleCount() < seen + 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  release.count_down();
  for (auto& t : extra) t.join();
  watch.stop();
  // The watch's own thread and the three extra ones.
  EXPECT_GE(watch.maxThreads(), base + 4) << watch.summary();
  EXPECT_GT(watch.maxVmRSSKiB(), 0) << watch.summary();

  // A process that ends ends the sampling.
  auto sleeper = Process::spawn({"sleep", "0.2"});
  ASSERT_TRUE(sleeper) << sleeper.error().what();
  ResourceWatch short_(sleeper->pid(), 10ms);
  ASSERT_TRUE(sleeper->wait(5s));
  // A sample taken as the process ended may still be on its way in; after
  // that, nothing more comes (a bounded time in which more would show).
  std::this_thread::sleep_for(100ms);
  const size_t done = short_.sampleCount();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(short_.maxThreads(), 1) << short_.summary();
  EXPECT_EQ(short_.sampleCount(), done);
}

TEST(HarnessFaults, TrafficCountsWhatCaddyLogs) {
  auto caddy = CaddyServer::start();
  ASSERT_TRUE(caddy) << caddy.error().what();
  Traffic traffic(caddy->port(), 1ms, 23);
  ASSERT_TRUE(traffic.waitForServed(23));
  const ServedCounts got = traffic.stop();
  const ServedCounts want = mixCounts(23);
  EXPECT_EQ(got.total, 23);
  EXPECT_EQ(got.failures, 0);
  EXPECT_EQ(got.byClass, want.byClass);
  ASSERT_TRUE(caddy->waitForLogLines(23)) << caddy->output();
  const std::string log = readFile(caddy->logPath());
  for (int cls = 2; cls <= 5; ++cls) {
    const std::regex status(fmt::format(R"("status":{}[0-9][0-9])", cls));
    const auto n =
        std::distance(std::sregex_iterator(log.begin(), log.end(), status), std::sregex_iterator());
    EXPECT_EQ(n, want.ofClass(cls)) << cls << "xx\n" << log;
  }
  EXPECT_EQ(caddy->logLines(), 23u);
}

}  // namespace
}  // namespace brenvik::e2e
