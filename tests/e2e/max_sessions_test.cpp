// The dashboard under a host that allows two sessions per connection: the
// real brenvik in tmux against a real sshd (MaxSessions 2) and Caddy on
// 127.0.0.1. The live stream holds one session, so history loads started
// together find the host refusing the next one. A refused load shows why on
// its own tab and succeeds when retried; LIVE keeps counting exactly and the
// connection itself is never lost.

#include <gtest/gtest.h>

#include <signal.h>

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "harness/harness.h"
#include "harness/live_screen.h"

namespace brenvik::e2e {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kRefused = "the host refused a new session";

// Watches the screen from its own thread for as long as it lives: whether
// the header ever showed the link lost, and on which tabs the refusal of a
// session was shown.
class ScreenWatch {
 public:
  explicit ScreenWatch(const Tmux& tmux) : tmux_(tmux), thread_([this] { watch(); }) {}
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;
  ~ScreenWatch() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The first screen whose header said the link was down; empty if none.
  std::string linkLost() const {
    std::lock_guard lock(mutex_);
    return linkLost_;
  }
  std::set<std::string> refusedOn() const {
    std::lock_guard lock(mutex_);
    return refusedOn_;
  }

 private:
  void watch() {
    while (!stop_) {
      const std::string raw = tmux_.capture(true);
      const std::string screen = stripEscapes(raw);
      const std::string header = screen.substr(0, screen.find('\n'));
      {
        std::lock_guard lock(mutex_);
        if (linkLost_.empty() && (header.find("disconnected") != std::string::npos ||
                                  header.find("reconnecting") != std::string::npos))
          linkLost_ = screen;
        if (screen.find(kRefused) != std::string::npos) refusedOn_.insert(activeLabel(raw));
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  const Tmux& tmux_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string linkLost_;
  std::set<std::string> refusedOn_;
  std::thread thread_;
};

class MaxSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SSHServer::start({.maxSessions = 2});
    ASSERT_TRUE(s) << s.error().what();
    sshd.emplace(std::move(*s));
  }
  void TearDown() override {
    if (tmux && !tmux->exited()) {
      (void)tmux->sendKeys({"q"});
      (void)tmux->waitForExit(30s);
    }
    if (!logDir.empty()) {
      for (pid_t pid : tailsFollowing(logDir, true)) ::kill(pid, SIGTERM);
    }
  }

  // Shows the tab until its history is there without an error: a load that
  // was refused (or is still running) is retried with the tab's key, which
  // starts a new load only once the one in flight has ended.
  Result<std::string> loadedOn(const std::string& key, const std::string& heading) {
    const auto deadline = Clock::now() + 40s;
    std::string last;
    while (Clock::now() < deadline) {
      if (auto sent = tmux->sendKeys({key}); !sent) return std::unexpected(sent.error());
      auto shown = tmux->waitForWithoutError(heading, 2s);
      if (shown) return shown;
      last = tmux->capture();
    }
    return fail(fmt::format("tab {} never loaded; last screen:\n{}", key, last));
  }

  std::optional<SSHServer> sshd;
  std::optional<Tmux> tmux;
  std::string logDir;
};

TEST_F(MaxSessions, RefusedLoadsFailAloneAndLIVEKeepsCounting) {
  auto caddy = CaddyServer::start();
  ASSERT_TRUE(caddy) << caddy.error().what();
  logDir = std::filesystem::path(caddy->logPath()).parent_path().string();
  // Some history for the loads to read (well under the size at which Caddy
  // rolls its log), with errors for the ERRORS tab.
  ASSERT_TRUE(caddy->request("a.test", "/", 3));
  ASSERT_TRUE(caddy->waitForLogLines(3));
  std::string old;
  const double now = static_cast<double>(std::time(nullptr));
  for (int i = 0; i < 2000; ++i)
    old += caddyLine({.ts = now - 1800 + i * 0.5,
                      .host = "old.test",
                      .uri = "/old",
                      .ip = "192.0.2.7",
                      .status = i % 4 == 0 ? 404 : 200,
                      .size = 10,
                      .durationSeconds = 0.001});
  ASSERT_TRUE(appendFile(caddy->logPath(), old));

  auto t = startBrenvik(*sshd, {.logPath = caddy->logPath()});
  ASSERT_TRUE(t) << t.error().what();
  tmux.emplace(std::move(*t));
  ASSERT_TRUE(tmux->waitFor(kHelpLine, 60s)) << tmux->capture() << sshd->log();
  ASSERT_TRUE(waitForTail(caddy->logPath())) << tmux->capture();
  ScreenWatch watch(*tmux);

  ASSERT_TRUE(caddy->request("a.test", "/before", 10));
  auto before = waitForRequests(*tmux, 10, 30s);
  ASSERT_TRUE(before) << before.error().what();

  // Both history slots load at once (ERRORS shares the day's): with the
  // stream holding one session, at most one more is open at a time.
  ASSERT_TRUE(tmux->sendKeys({"2", "3", "4"}));
  ASSERT_TRUE(caddy->request("b.test", "/during", 15));

  // ERRORS stays on screen untouched: a refused load of its slot is retried
  // by itself (10 s, then 20 s after a second refusal).
  auto errors = tmux->waitFor(
      [](const std::string& s) {
        return s.find("RECENT 4xx/5xx ERRORS — ") != std::string::npos &&
               s.find("ERROR:") == std::string::npos;
      },
      35s);
  ASSERT_TRUE(errors) << errors.error().what();
  auto day = loadedOn("2", "REQUESTS / 1H — LAST 24 HOURS — updated ");
  ASSERT_TRUE(day) << day.error().what();
  auto week = loadedOn("3", "REQUESTS / 6H — LAST 7 DAYS — updated ");
  ASSERT_TRUE(week) << week.error().what();

  ASSERT_TRUE(tmux->sendKeys({"1"}));
  auto during = waitForRequests(*tmux, 25, 30s);
  ASSERT_TRUE(during) << during.error().what();
  ASSERT_TRUE(caddy->request("c.test", "/after", 7));
  ASSERT_TRUE(caddy->waitForLogLines(3 + 2000 + 32)) << caddy->output();
  auto after = waitForRequests(*tmux, 32, 30s);
  ASSERT_TRUE(after) << after.error().what();
  // A line counted twice would arrive late: give it a bounded moment.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(requestsShown(tmux->capture()), 32) << tmux->capture();

  watch.stop();
  // The refusal was shown, and only on the history tabs.
  const std::set<std::string> refusedOn = watch.refusedOn();
  EXPECT_FALSE(refusedOn.empty()) << "no load was refused; sshd:\n" << sshd->log();
  for (const std::string& label : refusedOn) {
    EXPECT_TRUE(label == kTabLabels[1] || label == kTabLabels[2] || label == kTabLabels[3])
        << "'" << label << "'";
  }
  EXPECT_EQ(watch.linkLost(), "");
  // The host refused sessions and kept the one connection: one login, no
  // reconnect.
  const std::string log = sshd->log();
  EXPECT_NE(log.find("no more sessions"), std::string::npos) << log;
  auto logins = [&log] {
    int n = 0;
    for (std::size_t p = log.find("Accepted publickey"); p != std::string::npos;
         p = log.find("Accepted publickey", p + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(logins(), 1) << log;
  for (const char* bad : {"Disconnecting", "protocol error", "close rcvd twice"}) {
    EXPECT_EQ(log.find(bad), std::string::npos) << bad << " in sshd's log:\n" << log;
  }
}

}  // namespace
}  // namespace brenvik::e2e
