// The link fails for real while LIVE runs: the session's sshd stopped for a
// minute, the port's packets dropped on loopback, the host key changed while
// the link was down. The real brenvik in tmux against a real sshd and Caddy
// on 127.0.0.1, with a steady known request mix to Caddy all along. Each
// test prints what it measured as "[figure] ..." lines.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "harness/live_screen.h"

namespace brenvik::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// How much brenvik's resident memory may grow while the link is stalled:
// what it holds must not grow with the outage. Under AddressSanitizer freed
// memory waits in a quarantine (256 MiB by default) instead of being reused,
// so a reconnect's allocations show as growth up to that much more.
#if defined(__SANITIZE_ADDRESS__)
constexpr long long kStallGrowthKiB = (64 + 256) * 1024;
#else
constexpr long long kStallGrowthKiB = 64 * 1024;
#endif

// The header line (the one with the banner) says how the link is:
// "connected", "reconnecting… (attempt n): <reason>", "disconnected: <reason> · retry
// in 4s (attempt n)", after an optional "LINK: " label.
std::string headerLine(const std::string& screen) {
  const size_t banner = screen.find("BRENVIK");
  if (banner == std::string::npos) return "";
  const size_t newline = screen.rfind('\n', banner);
  const size_t start = newline == std::string::npos ? 0 : newline + 1;
  const size_t end = std::min(screen.find('\n', banner), screen.size());
  return screen.substr(start, end - start);
}
bool linkUp(const std::string& screen) {
  static const std::regex up(R"((^|[^A-Za-z])connected($|[^A-Za-z]))");
  return std::regex_search(headerLine(screen), up);
}
bool linkDown(const std::string& screen) {
  static const std::regex down(R"((^|[^A-Za-z])(reconnecting|disconnected)($|[^A-Za-z]))");
  return std::regex_search(headerLine(screen), down);
}
// A refused, changed host key, in the words a user reads.
bool changedKeyShown(const std::string& screen) {
  static const std::regex changed(R"(host key[^\n]*(changed|CHANGED))", std::regex::icase);
  return std::regex_search(screen, changed);
}

std::optional<long long> classShown(const std::string& screen, int hundreds) {
  return numberIn(screen, fmt::format(R"({}xx : ([0-9,]+))", hundreds));
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// What the screen showed of the link from the fault's start: when it first
// said the link was down, and when it said "connected" again after that.
struct LinkTimeline {
  Clock::time_point faultStart;
  std::optional<double> downAfter;     // seconds from the fault's start
  std::optional<double> upAgainAfter;  // seconds from the fault's start
  std::string downScreen;
  std::string lastScreen;
};

// Polls the screen until `until`, or (with stopWhenUp) until the link shows
// up again after having been down, or (with stopWhenDown) until it shows
// down.
void observe(const Tmux& tmux, LinkTimeline& t, Clock::time_point until, bool stopWhenUp,
             bool stopWhenDown = false) {
  while (Clock::now() < until) {
    const std::string screen = tmux.capture();
    const double at = seconds(Clock::now() - t.faultStart);
    t.lastScreen = screen;
    if (!t.downAfter && linkDown(screen)) {
      t.downAfter = at;
      t.downScreen = screen;
    }
    if (t.downAfter && !t.upAgainAfter && linkUp(screen)) t.upAgainAfter = at;
    if (stopWhenUp && t.upAgainAfter) return;
    if (stopWhenDown && t.downAfter) return;
    if (tmux.exited()) return;
    std::this_thread::sleep_for(100ms);
  }
}

std::string optionalSeconds(const std::optional<double>& s) { return s ? fmt::format("{:.1f}s", *s) : "-"; }

void printFigure(const std::string& fault, const std::string& figures) {
  std::cout << "[figure] " << fault << " | " << figures << std::endl;
  ::testing::Test::RecordProperty("figure", fault + " | " + figures);
}

// One dashboard on LIVE against a fresh sshd and Caddy; a request mix flows
// to Caddy from the moment the remote tail has settled.
class Outage : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    // One log file for the whole test: a few thousand requests stay far
    // below this roll size, so Caddy's log is the whole count.
    CaddyOptions options;
    options.rollSize = "1GiB";
    auto c = CaddyServer::start(options);
    ASSERT_TRUE(c) << c.error().what();
    caddy.emplace(std::move(*c));
    logDir = std::filesystem::path(caddy->logPath()).parent_path().string();
    tmpFiles.emplace(logDir);

    // Wide enough that the whole header, the link's state included, is one line.
    auto t = startBrenvik(*sshd, {.logPath = caddy->logPath(), .width = 220, .height = 50});
    ASSERT_TRUE(t) << t.error().what();
    tmux.emplace(std::move(*t));
    auto frame = tmux->waitFor(kHelpLine, 60s);
    ASSERT_TRUE(frame) << frame.error().what() << "\nsshd: " << sshd->log();
    ASSERT_TRUE(waitForTail(caddy->logPath())) << tmux->capture();
    auto pid = tmux->panePID();
    ASSERT_TRUE(pid);
    brenvikPID = *pid;
    linesBefore = caddy->logLines();
  }

  void TearDown() override {
    if (tmux && !tmux->exited()) {
      (void)tmux->sendKeys({"q"});
      (void)tmux->waitForExit(30s);
    }
    tmux.reset();
    if (caddy) {
      for (pid_t pid : tailsFollowing(logDir, true)) ::kill(pid, SIGTERM);
    }
  }

  // Starts the request mix and waits until LIVE has counted some of it.
  void startTraffic() {
    traffic.emplace(caddy->port(), 50ms);
    ASSERT_TRUE(traffic->waitForServed(20));
    auto counted = tmux->waitFor(
        [](const std::string& s) {
          const auto n = requestsShown(s);
          return n && *n >= 20;
        },
        60s);
    ASSERT_TRUE(counted) << counted.error().what();
    ASSERT_TRUE(linkUp(*counted)) << *counted;
  }

  // Lets the mix run until `more` further requests were served, stops it,
  // and checks that LIVE counts exactly what Caddy served and logged, by
  // status class, once and only once.
  void checkNothingLostOrTwice(long long more) {
    const long long now = traffic->served().total;
    ASSERT_TRUE(traffic->waitForServed(now + more, 60s));
    const ServedCounts served = traffic->stop();
    EXPECT_EQ(served.failures, 0);
    ASSERT_TRUE(caddy->waitForLogLines(linesBefore + static_cast<size_t>(served.total), 30s));
    EXPECT_EQ(caddy->logLines(), linesBefore + static_cast<size_t>(served.total));
    auto reached = waitForRequests(*tmux, served.total, 90s);
    ASSERT_TRUE(reached) << reached.error().what() << "\nsshd: " << sshd->log();
    // Nothing arrives later: a line counted twice would show within this
    // bounded quiet time.
    std::this_thread::sleep_for(2s);
    const std::string s = tmux->capture();
    EXPECT_EQ(requestsShown(s), served.total) << s;
    for (int hundreds = 2; hundreds <= 5; ++hundreds)
      EXPECT_EQ(classShown(s, hundreds), served.ofClass(hundreds)) << hundreds << "xx\n" << s;
  }

  std::optional<CaddyServer> caddy;
  std::string logDir;
  std::optional<HostTmpFiles> tmpFiles;
  std::optional<Tmux> tmux;
  pid_t brenvikPID = -1;
  size_t linesBefore = 0;
  std::optional<Traffic> traffic;
};

// The session's sshd stopped for 60 s: the kernel keeps the TCP connection
// open, nothing answers. The keepalive notices within 45 s, the dashboard
// says so and reconnects by itself (the listener still accepts), and LIVE
// resumes where it was: every request served before, during and after is
// counted once. The stall costs no threads and no memory to speak of.
TEST_F(Outage, SessionStoppedForAMinute) {
  ResourceWatch watch(brenvikPID, 100ms);
  ASSERT_NO_FATAL_FAILURE(startTraffic());
  const ProcStatus before = watch.maxSince(Clock::time_point::min());

  const std::vector<pid_t> sessions = sshd->sessionProcesses();
  ASSERT_FALSE(sessions.empty()) << sshd->log();
  LinkTimeline link;
  {
    auto stopped = StoppedProcesses::stop(sessions);
    ASSERT_TRUE(stopped) << stopped.error().what();
    link.faultStart = Clock::now();
    observe(*tmux, link, link.faultStart + 60s, false);
  }
  const ProcStatus stall = watch.maxSince(link.faultStart);
  observe(*tmux, link, Clock::now() + 90s, true);

  printFigure("sshd session stopped 60 s",
              fmt::format("state visible {}, connected again {}, threads {} before / {} max in stall, "
                          "VmRSS {} KiB before / {} KiB max in stall",
                          optionalSeconds(link.downAfter), optionalSeconds(link.upAgainAfter), before.threads,
                          stall.threads, before.vmRSSKiB, stall.vmRSSKiB));
  ASSERT_TRUE(link.downAfter) << "the header never said the link was down:\n"
                              << link.lastScreen << threadStacks(brenvikPID);
  EXPECT_LE(*link.downAfter, 50.0) << link.downScreen;
  ASSERT_TRUE(link.upAgainAfter) << "no automatic reconnect:\n"
                                 << link.lastScreen << "\nsshd: " << sshd->log();
  EXPECT_LE(stall.threads, before.threads + 4) << watch.summary();
  EXPECT_LE(stall.vmRSSKiB, before.vmRSSKiB + kStallGrowthKiB) << watch.summary();

  ASSERT_NO_FATAL_FAILURE(checkNothingLostOrTwice(40));
}

struct DropCase {
  const char* id;  // the test's name
  const char* name;
  std::chrono::seconds drop;
  // A short drop may be bridged by TCP's retransmissions without any
  // reconnect; a long one outlasts the keepalive.
  bool mustReconnect;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class PacketsDropped : public Outage, public ::testing::WithParamInterface<DropCase> {};

// Every packet to and from the sshd port vanishes for a while (nothing is
// refused, nothing arrives), then the link carries packets again. Whether
// the dashboard reconnected or TCP bridged the gap, nothing is lost or
// counted twice.
TEST_P(PacketsDropped, LiveCountsEverythingOnce) {
  const DropCase& c = GetParam();
  ResourceWatch watch(brenvikPID, 100ms);
  ASSERT_NO_FATAL_FAILURE(startTraffic());
  const ProcStatus before = watch.maxSince(Clock::time_point::min());

  LinkTimeline link;
  {
    auto drop = PacketDrop::start(sshd->port());
    ASSERT_TRUE(drop) << drop.error().what();
    link.faultStart = Clock::now();
    observe(*tmux, link, link.faultStart + c.drop, false);
    ASSERT_TRUE(drop->stop());
  }
  const ProcStatus stall = watch.maxSince(link.faultStart);
  if (link.downAfter) observe(*tmux, link, Clock::now() + 90s, true);

  printFigure(fmt::format("packets dropped {}", c.name),
              fmt::format("state visible {}, connected again {}, threads {} before / {} max in drop, "
                          "VmRSS {} KiB before / {} KiB max in drop",
                          optionalSeconds(link.downAfter), optionalSeconds(link.upAgainAfter), before.threads,
                          stall.threads, before.vmRSSKiB, stall.vmRSSKiB));
  if (c.mustReconnect) {
    ASSERT_TRUE(link.downAfter) << "the header never said the link was down:\n"
                                << link.lastScreen << threadStacks(brenvikPID);
    EXPECT_LE(*link.downAfter, 50.0) << link.downScreen;
  }
  if (link.downAfter) {
    ASSERT_TRUE(link.upAgainAfter) << "no automatic reconnect:\n" << link.lastScreen;
  }
  EXPECT_LE(stall.threads, before.threads + 4) << watch.summary();
  EXPECT_LE(stall.vmRSSKiB, before.vmRSSKiB + kStallGrowthKiB) << watch.summary();

  ASSERT_NO_FATAL_FAILURE(checkNothingLostOrTwice(40));
}

INSTANTIATE_TEST_SUITE_P(Outage, PacketsDropped,
                         ::testing::Values(DropCase{"ThirtySeconds", "30 s", 30s, false},
                                           DropCase{"ThreeMinutes", "3 min", 180s, true}),
                         [](const auto& info) { return std::string(info.param.id); });

struct QuitCase {
  const char* id;  // the test's name
  const char* name;
  bool dropPackets;  // else the session's sshd is stopped
  // Quit while a reconnect attempt is under way after the link was shown
  // down (its handshake waits on packets that never arrive); else 5 s into
  // the fault, before any keepalive could tell.
  bool whileReconnecting;
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class QuitWhileStalled : public Outage, public ::testing::WithParamInterface<QuitCase> {};

// `q` ends the program at once however the link hangs.
TEST_P(QuitWhileStalled, QuitsPromptly) {
  const QuitCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startTraffic());
  std::optional<PacketDrop> drop;
  std::optional<StoppedProcesses> stopped;
  if (c.dropPackets) {
    auto d = PacketDrop::start(sshd->port());
    ASSERT_TRUE(d) << d.error().what();
    drop.emplace(std::move(*d));
  } else {
    auto s = StoppedProcesses::stop(sshd->sessionProcesses());
    ASSERT_TRUE(s) << s.error().what();
    stopped.emplace(std::move(*s));
  }
  LinkTimeline link;
  link.faultStart = Clock::now();
  if (c.whileReconnecting) {
    observe(*tmux, link, link.faultStart + 90s, false, true);
    ASSERT_TRUE(link.downAfter) << "the header never said the link was down:\n"
                                << link.lastScreen << threadStacks(brenvikPID);
    auto attempt = tmux->waitFor(
        [](const std::string& s) { return headerLine(s).find("reconnecting") != std::string::npos; }, 60s);
    ASSERT_TRUE(attempt) << "no reconnect attempt shown: " << attempt.error().what();
  } else {
    // Nothing happening is the point: the stall is not noticed yet.
    std::this_thread::sleep_for(5s);
  }

  const auto pressed = Clock::now();
  ASSERT_TRUE(tmux->sendKeys({"q"}));
  auto status = tmux->waitForExit(60s);
  const double quit = seconds(Clock::now() - pressed);
  printFigure(fmt::format("quit, {}", c.name), fmt::format("quit took {:.2f}s", quit));
  ASSERT_TRUE(status) << status.error().what();
  EXPECT_EQ(*status, 0);
  EXPECT_LE(quit, 5.0);
}

INSTANTIATE_TEST_SUITE_P(
    Outage, QuitWhileStalled,
    ::testing::Values(QuitCase{"DropUnnoticed", "packets dropped 5 s", true, false},
                      QuitCase{"DropReconnecting", "packets dropped, reconnect under way", true, true},
                      QuitCase{"StopUnnoticed", "sshd session stopped 5 s", false, false}),
    [](const auto& info) { return std::string(info.param.id); });

// The link goes down and the host comes back with other host keys: every
// reconnect is refused with the changed-key message on screen, retried, and
// never accepted (no "connected", no login on the server, known_hosts as it
// was).
TEST_F(Outage, HostKeyChangedDuringTheOutage) {
  ASSERT_NO_FATAL_FAILURE(startTraffic());
  const std::string knownHosts = readFile(sshd->knownHostsPath());
  const std::vector<pid_t> sessions = sshd->sessionProcesses();
  ASSERT_FALSE(sessions.empty()) << sshd->log();

  // No listener while the session goes, so no reconnect reaches the old keys.
  sshd->stopListener();
  LinkTimeline link;
  link.faultStart = Clock::now();
  ASSERT_TRUE(killProcesses(sessions));
  ASSERT_TRUE(sshd->restart({.newHostKeys = true}));
  // The new listener's log so far holds ssh-keyscan's connections.
  const size_t scanned = readFile(sshd->logPath()).size();

  std::optional<double> messageAfter;
  const auto deadline = link.faultStart + 75s;
  bool everUp = false;
  while (Clock::now() < deadline) {
    const std::string screen = tmux->capture();
    link.lastScreen = screen;
    if (!link.downAfter && linkDown(screen)) link.downAfter = seconds(Clock::now() - link.faultStart);
    if (!messageAfter && changedKeyShown(screen)) messageAfter = seconds(Clock::now() - link.faultStart);
    if (linkUp(screen)) everUp = true;
    if (tmux->exited()) break;
    std::this_thread::sleep_for(100ms);
  }
  const std::string newLog = readFile(sshd->logPath()).substr(scanned);
  const std::regex connection("Connection from 127\\.0\\.0\\.1");
  const auto attempts = static_cast<size_t>(
      std::distance(std::sregex_iterator(newLog.begin(), newLog.end(), connection), std::sregex_iterator()));

  printFigure("host key changed during the outage",
              fmt::format("state visible {}, changed-key message {}, {} refused attempts in 75 s",
                          optionalSeconds(link.downAfter), optionalSeconds(messageAfter), attempts));
  EXPECT_FALSE(tmux->exited()) << link.lastScreen;
  ASSERT_TRUE(link.downAfter) << link.lastScreen << threadStacks(brenvikPID);
  EXPECT_TRUE(messageAfter) << "no changed-key message on screen:\n" << link.lastScreen;
  EXPECT_FALSE(everUp) << "the dashboard connected to the changed key:\n" << link.lastScreen;
  EXPECT_GE(attempts, 2u) << "not retried\n" << newLog;
  EXPECT_EQ(newLog.find("Accepted publickey"), std::string::npos) << newLog;
  EXPECT_EQ(readFile(sshd->knownHostsPath()), knownHosts);
  traffic->stop();
}

}  // namespace
}  // namespace brenvik::e2e
