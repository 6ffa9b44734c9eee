// The link lost and regained end to end: the real brenvik in tmux against a
// real sshd (and Caddy) on 127.0.0.1. The process serving the dashboard's
// connection is killed; the header says so, the dashboard connects again by
// itself, and LIVE counts every request exactly once: before, during and
// after the outage, across a rotation during it too.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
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

// Kills the processes serving the dashboard's one connection: the link
// drops at once, as when the host's sshd is restarted hard.
Status killSession(const SSHServer& sshd) {
  const std::vector<pid_t> sessions = sshd.sessionProcesses();
  if (sessions.empty()) return fail("no connection of the test sshd to kill");
  for (const pid_t pid : sessions) {
    if (::kill(pid, SIGKILL) != 0) return fail("kill of the session process failed");
  }
  return {};
}

std::string linesFrom(int first, int n) {
  std::string text;
  for (int i = first; i < first + n; ++i)
    text += caddyLine({.ts = static_cast<double>(std::time(nullptr)),
                       .host = "a.test",
                       .uri = fmt::format("/{}", i),
                       .size = 10,
                       .durationSeconds = 0.001});
  return text;
}

class Reconnect : public ServerTest {
 protected:
  void TearDown() override {
    if (sshd) ::kill(sshd->pid(), SIGCONT);
    if (tmux && !tmux->exited()) {
      (void)tmux->sendKeys({"q"});
      (void)tmux->waitForExit(30s);
    }
    // A tail of the killed session may still wait on the host.
    for (pid_t pid : tailsFollowing(logDir, true)) ::kill(pid, SIGTERM);
  }

  Status open(const std::string& logPath) {
    logDir = std::filesystem::path(logPath).parent_path().string();
    auto t = startBrenvik(*sshd, {.logPath = logPath});
    if (!t) return std::unexpected(t.error());
    tmux.emplace(std::move(*t));
    if (auto frame = tmux->waitFor(kHelpLine, 60s); !frame) return std::unexpected(frame.error());
    if (!waitForTail(logPath)) return fail("no remote tail settled:\n" + tmux->capture());
    return {};
  }

  // Cuts the link and keeps it down: the test sshd stops taking
  // connections (stopped, so a new one waits in its backlog), and the
  // process serving the dashboard's connection is killed.
  Status cutLink() {
    if (::kill(sshd->pid(), SIGSTOP) != 0) return fail("could not stop the test sshd");
    return killSession(*sshd);
  }
  // The test sshd takes connections again: the waiting one goes through.
  void restoreLink() { ::kill(sshd->pid(), SIGCONT); }

  // The outage as the header shows it.
  Status outageSeen() {
    auto down = tmux->waitFor(
        [](const std::string& s) {
          return s.find("disconnected") != std::string::npos || s.find("reconnecting") != std::string::npos;
        },
        30s);
    if (!down) return std::unexpected(down.error());
    return {};
  }
  // The link back and the new tail settled.
  Status backAndFollowing(const std::string& logPath) {
    restoreLink();
    auto up = tmux->waitFor(
        [](const std::string& s) {
          const std::string header = s.substr(0, s.find('\n'));
          return header.find("connected") != std::string::npos &&
                 header.find("disconnected") == std::string::npos &&
                 header.find("reconnecting") == std::string::npos;
        },
        60s);
    if (!up) return std::unexpected(up.error());
    if (!waitForTail(logPath, 30s)) return fail("no new tail after the reconnect:\n" + tmux->capture());
    return {};
  }

  std::optional<Tmux> tmux;
  std::string logDir;
};

TEST_F(Reconnect, KilledSessionLosesAndDoublesNothing) {
  auto caddy = CaddyServer::start();
  ASSERT_TRUE(caddy) << caddy.error().what();
  ASSERT_TRUE(caddy->request("a.test", "/", 3));  // the log exists before the stream starts
  ASSERT_TRUE(caddy->waitForLogLines(3));
  ASSERT_TRUE(open(caddy->logPath()));

  ASSERT_TRUE(caddy->request("a.test", "/before", 10));
  ASSERT_TRUE(waitForRequests(*tmux, 10, 30s));

  ASSERT_TRUE(cutLink());
  ASSERT_TRUE(caddy->request("a.test", "/during", 15));
  ASSERT_TRUE(outageSeen()) << tmux->capture();
  // LIVE keeps its figures and says since when they are stale.
  auto stale = tmux->waitFor("figures stale since", 10s);
  ASSERT_TRUE(stale) << stale.error().what();
  EXPECT_EQ(requestsShown(*stale), 10) << *stale;
  // Why, in plain words rather than libssh's "Socket error: ...".
  const std::string why = stale->substr(stale->find("LIVE stopped: "));
  EXPECT_TRUE(why.starts_with("LIVE stopped: connection lost: the host closed the connection") ||
              why.starts_with("LIVE stopped: connection lost: the host reset the connection"))
      << *stale;
  // The host's load is unknown now, not a made-up zero (the header may
  // have given up CPU for the longer link state; MEM goes last).
  EXPECT_NE(stale->find("MEM: —"), std::string::npos) << *stale;
  EXPECT_EQ(stale->find("0/0 MB"), std::string::npos) << *stale;
  ASSERT_TRUE(caddy->request("a.test", "/during", 5));
  ASSERT_TRUE(backAndFollowing(caddy->logPath()));
  auto current = tmux->waitForGone("stale since", 10s);  // the new stream has reported
  EXPECT_TRUE(current) << current.error().what();

  ASSERT_TRUE(caddy->request("a.test", "/after", 12));
  ASSERT_TRUE(caddy->waitForLogLines(3 + 42));
  auto reached = waitForRequests(*tmux, 42, 30s);
  ASSERT_TRUE(reached) << reached.error().what();
  // A line counted twice would arrive late: give it a bounded moment.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(requestsShown(tmux->capture()), 42) << tmux->capture();
}

// The log rotated while the link was down, the old file still beside it:
// its rest, then the new file, each line once.
TEST_F(Reconnect, RotationDuringTheOutageLosesNothing) {
  TempDir dir("brenvik-e2e-rotate-");
  const std::string log = dir.file("access.log");
  ASSERT_TRUE(writeFile(log, linesFrom(0, 4)));
  ASSERT_TRUE(open(log));

  ASSERT_TRUE(appendFile(log, linesFrom(100, 6)));
  ASSERT_TRUE(waitForRequests(*tmux, 6, 30s));

  ASSERT_TRUE(cutLink());
  ASSERT_TRUE(outageSeen()) << tmux->capture();
  ASSERT_TRUE(appendFile(log, linesFrom(200, 5)));  // the old file's rest
  std::filesystem::rename(log, log + ".1");
  ASSERT_TRUE(writeFile(log, linesFrom(300, 7)));  // the new file
  ASSERT_TRUE(backAndFollowing(log));

  ASSERT_TRUE(appendFile(log, linesFrom(400, 3)));
  auto reached = waitForRequests(*tmux, 6 + 5 + 7 + 3, 30s);
  ASSERT_TRUE(reached) << reached.error().what();
  std::this_thread::sleep_for(1500ms);
  const std::string screen = tmux->capture();
  EXPECT_EQ(requestsShown(screen), 21) << screen;
  EXPECT_EQ(screen.find("not followed"), std::string::npos) << screen;
}

// Rotated while connected (tail moves on to the new file by itself), then
// the link lost: the new stream resumes in the new file, not at the old
// file's offset.
TEST_F(Reconnect, RotationWhileConnectedThenAnOutageLosesNothing) {
  TempDir dir("brenvik-e2e-rotate-");
  const std::string log = dir.file("access.log");
  ASSERT_TRUE(writeFile(log, linesFrom(0, 3)));
  ASSERT_TRUE(open(log));
  ASSERT_TRUE(appendFile(log, linesFrom(100, 4)));
  ASSERT_TRUE(waitForRequests(*tmux, 4, 30s));
  std::filesystem::rename(log, log + ".1");
  ASSERT_TRUE(writeFile(log, linesFrom(200, 2)));
  ASSERT_TRUE(waitForRequests(*tmux, 6, 30s));
  // The dashboard asks the host for the new file's inode as it moves on;
  // one more line read gives that question its round trip.
  ASSERT_TRUE(appendFile(log, linesFrom(250, 1)));
  ASSERT_TRUE(waitForRequests(*tmux, 7, 30s));

  ASSERT_TRUE(cutLink());
  ASSERT_TRUE(outageSeen()) << tmux->capture();
  ASSERT_TRUE(appendFile(log, linesFrom(300, 5)));
  ASSERT_TRUE(backAndFollowing(log));
  ASSERT_TRUE(appendFile(log, linesFrom(400, 1)));
  auto reached = waitForRequests(*tmux, 13, 30s);
  ASSERT_TRUE(reached) << reached.error().what();
  std::this_thread::sleep_for(1500ms);
  const std::string screen = tmux->capture();
  EXPECT_EQ(requestsShown(screen), 13) << screen;
  EXPECT_EQ(screen.find("not followed"), std::string::npos) << screen;
}

// Rotated and compressed during the outage: the old file's rest cannot be
// read, and LIVE says so instead of counting on as if nothing was missed.
TEST_F(Reconnect, CompressedRotationDuringTheOutageIsShown) {
  TempDir dir("brenvik-e2e-rotate-");
  const std::string log = dir.file("access.log");
  ASSERT_TRUE(writeFile(log, ""));
  ASSERT_TRUE(open(log));
  ASSERT_TRUE(appendFile(log, linesFrom(0, 2)));
  ASSERT_TRUE(waitForRequests(*tmux, 2, 30s));

  ASSERT_TRUE(cutLink());
  ASSERT_TRUE(outageSeen()) << tmux->capture();
  ASSERT_TRUE(appendFile(log, linesFrom(10, 5)));
  std::filesystem::rename(log, log + ".1");
  ASSERT_TRUE(writeFile(log, linesFrom(20, 4)));
  ASSERT_EQ(std::system(("gzip '" + log + ".1'").c_str()), 0);
  ASSERT_TRUE(backAndFollowing(log));

  auto reached = waitForRequests(*tmux, 2 + 4, 30s);
  ASSERT_TRUE(reached) << reached.error().what();
  auto notice = tmux->waitFor("not followed while disconnected", 10s);
  EXPECT_TRUE(notice) << notice.error().what();
}

}  // namespace
}  // namespace brenvik::e2e
