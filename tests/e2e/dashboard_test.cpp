// The dashboard in a real terminal (tmux) against a real sshd and Caddy on
// 127.0.0.1: frame and keys, quitting, resizing, live counts and the
// history and errors tabs.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../host/aggregation_fixture.h"
#include "harness/harness.h"

namespace brenvik::e2e {
namespace {

const char* const kBanner = "░▒▓ BRENVIK ▓▒░";

bool matches(const std::string& screen, const std::string& pattern) {
  return std::regex_search(screen, std::regex(pattern));
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// `sh -c` that prints a marker, runs the dashboard, then prints its exit
// status and stays, so the screen after the quit can be read.
Result<Tmux> startWrapped(const SSHServer& sshd, const std::string& logPath, int width = 120,
                          int height = 40) {
  const std::string dashboard = shellJoin(dashboardArgv(BRENVIK_BINARY, sshd, {.logPath = logPath}));
  return Tmux::start({"sh", "-c", "printf 'BEFORE-MARK\\n'; " + dashboard + "; echo \"EXIT=$?\"; sleep 120"},
                     {.width = width, .height = height, .env = {{"HOME", sshd.home()}}});
}

// The dashboard's exit status. tmux marks a pane dead when its terminal
// closes, a moment before it has the status, so an empty status is retried.
Result<int> exitStatus(const Tmux& tmux, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto status = tmux.waitForExit(timeout);
    if (status || std::chrono::steady_clock::now() >= deadline ||
        status.error().what().find("without a readable status") == std::string::npos) {
      return status;
    }
    std::this_thread::sleep_for(50ms);
  }
}

class Dashboard : public ServerTest {};

TEST_F(Dashboard, FrameKeysQuitAndResize) {
  TempDir logs("brenvik-e2e-frame-");
  HostTmpFiles jobFiles(logs.path());  // the history job's caches of these logs
  const std::string log = logs.file("access.log");
  ASSERT_TRUE(writeFile(log, ""));

  for (const std::string quitKey : {"q", "C-c", "Q"}) {
    SCOPED_TRACE("quit with " + quitKey);
    auto tmux = startWrapped(*sshd, log);
    ASSERT_TRUE(tmux) << tmux.error().what();
    auto screen = tmux->waitFor(kHelpLine, 60s);
    ASSERT_TRUE(screen) << screen.error().what() << sshd->log();
    EXPECT_NE(screen->find(kBanner), std::string::npos) << *screen;
    EXPECT_NE(screen->find("HOST: 127.0.0.1"), std::string::npos) << *screen;
    // A path longer than the header has room for keeps its start and its file name.
    EXPECT_NE(screen->find("LOG: " + log.substr(0, 12)), std::string::npos) << *screen;
    EXPECT_NE(screen->find("access.log  UP: "), std::string::npos) << *screen;
    EXPECT_EQ(screen->find("BEFORE-MARK"), std::string::npos)
        << "the dashboard is not on the alternate screen";
    EXPECT_TRUE(hasLine(*screen, repeat("═", 120))) << *screen;
    EXPECT_EQ(activeLabel(tmux->capture(true)), "[1] LIVE");

    if (quitKey == "q") {
      for (const char* key : {"2", "3", "4", "1", "4"}) {
        ASSERT_TRUE(tmux->sendKeys({key}));
        const std::string want = kTabLabels[key[0] - '1'];
        auto moved = tmux->waitFor([&](const std::string& s) { return activeLabel(s) == want; }, 30s, true);
        EXPECT_TRUE(moved) << "key " << key << ": " << moved.error().what();
      }
      // Let both history loads finish, so no remote job outlives the test.
      ASSERT_TRUE(tmux->sendKeys({"3"}));
      EXPECT_TRUE(tmux->waitFor("No log entries found for this period.", 60s));
      ASSERT_TRUE(tmux->sendKeys({"4"}));
      EXPECT_TRUE(tmux->waitFor("No 4xx/5xx requests found in the last 24 hours.", 60s));
      // Keys that are not the exact texts change nothing and do not quit.
      ASSERT_TRUE(tmux->sendKeys({"M-1"}));
      ASSERT_TRUE(tmux->sendKeys({"M-q"}));
      // Nothing happens: a bounded time in which a quit or a tab change would show.
      std::this_thread::sleep_for(500ms);
      EXPECT_FALSE(tmux->exited());
      EXPECT_EQ(activeLabel(tmux->capture(true)), "[4] ERRORS");
      EXPECT_NE(tmux->capture().find(kHelpLine), std::string::npos);

      ASSERT_TRUE(tmux->resize(100, 30));
      // The whole new frame: a capture may catch the terminal part-way through
      // drawing it (the rule already redrawn, the help line not yet).
      auto narrow = tmux->waitFor(
          [](const std::string& s) { return hasLine(s, repeat("═", 100)) && s.find(kHelpLine) != s.npos; },
          30s);
      EXPECT_TRUE(narrow) << narrow.error().what();
      if (narrow) {
        EXPECT_FALSE(hasLine(*narrow, repeat("═", 120)));
        EXPECT_NE(narrow->find(kHelpLine), std::string::npos);
      }
    }

    ASSERT_TRUE(tmux->sendKeys({quitKey}));
    auto after = tmux->waitFor("EXIT=", 30s);
    ASSERT_TRUE(after) << after.error().what();
    EXPECT_NE(after->find("EXIT=0"), std::string::npos) << *after;
    EXPECT_NE(after->find("BEFORE-MARK"), std::string::npos) << *after;
    EXPECT_EQ(after->find(kBanner), std::string::npos) << *after;
    EXPECT_EQ(after->find(kHelpLine), std::string::npos) << *after;
    // The remote tail ended with the dashboard.
    EXPECT_TRUE(waitUntilNoTail(log));
  }
}

TEST_F(Dashboard, LiveCountsExactlyTheRequestsSinceStart) {
  auto caddy = CaddyServer::start();
  ASSERT_TRUE(caddy) << caddy.error().what();
  HostTmpFiles jobFiles(std::filesystem::path(caddy->logPath()).parent_path().string());
  // Requests from before the start are not the dashboard's.
  ASSERT_TRUE(caddy->request("c.test", "/ok", 7));
  ASSERT_TRUE(caddy->waitForLogLines(7)) << caddy->output();

  auto tmux = startBrenvik(*sshd, {.logPath = caddy->logPath()});
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(tmux->waitFor(kHelpLine, 60s)) << tmux->capture() << sshd->log();
  ASSERT_TRUE(waitForTail(caddy->logPath())) << tmux->capture();

  ASSERT_TRUE(caddy->request("a.test", "/ok", 100));
  ASSERT_TRUE(caddy->request("b.test", "/missing", 15));
  ASSERT_TRUE(caddy->request("c.test", "/fail", 5));
  ASSERT_TRUE(caddy->waitForLogLines(127)) << caddy->output();

  auto screen = tmux->waitFor("Requests  : 120", 60s);
  ASSERT_TRUE(screen) << screen.error().what();
  // Nothing more arrives later: a line counted twice or late would show
  // within this bounded quiet time.
  std::this_thread::sleep_for(1500ms);
  const std::string s = tmux->capture();
  EXPECT_NE(s.find("Requests  : 120"), std::string::npos) << s;
  EXPECT_TRUE(matches(s, R"(2xx : 100\b)")) << s;
  EXPECT_TRUE(matches(s, R"(3xx : 0\b)")) << s;
  EXPECT_TRUE(matches(s, R"(4xx : 15\b)")) << s;
  EXPECT_TRUE(matches(s, R"(5xx : 5\b)")) << s;
  EXPECT_TRUE(matches(s, R"(a\.test +100\b)")) << s;
  EXPECT_TRUE(matches(s, R"(b\.test +15\b)")) << s;
  EXPECT_TRUE(matches(s, R"(c\.test +5\b)")) << s;
  EXPECT_TRUE(matches(s, R"(127\.0\.0\.1 +120\b)")) << s;
  EXPECT_NE(s.find("TOP REMOTE IPS"), std::string::npos) << s;  // Caddy here logs no client_ip
  // TOP PATHS: the paths the requests asked for, each counted exactly.
  EXPECT_TRUE(matches(s, R"(║ /ok +100 )")) << s;
  EXPECT_TRUE(matches(s, R"(║ /missing +15 )")) << s;
  EXPECT_TRUE(matches(s, R"(║ /fail +5 )")) << s;

  ASSERT_TRUE(tmux->sendKeys({"q"}));
  auto status = exitStatus(*tmux);
  ASSERT_TRUE(status) << status.error().what();
  EXPECT_EQ(*status, 0);
}

TEST_F(Dashboard, HistoryTabsShowTheLoadedPeriodsAndTheWheelScrollsErrors) {
  TempDir logs("brenvik-e2e-history-");
  HostTmpFiles jobFiles(logs.path());  // the history job's caches of these logs
  const std::string log = logs.file("access.log");
  const double now = static_cast<double>(std::time(nullptr));
  std::string text;
  for (int i = 0; i < 12; ++i)
    text += caddyLine({.ts = now - 3 * 86400 + i,
                       .host = "a.test",
                       .uri = "/old",
                       .status = 200,
                       .size = 1000});  // week only
  for (int i = 0; i < 20; ++i)
    text += caddyLine({.ts = now - 7200 + i, .host = "a.test", .uri = "/ok", .status = 200, .size = 1000});
  for (int i = 1; i <= 40; ++i) {
    text += caddyLine({.ts = now - 3600 + i,
                       .host = i % 3 == 0 ? "c.test" : "b.test",
                       .uri = fmt::format("/err{:02}", i),
                       .status = i % 3 == 0 ? 500 : 404,
                       .size = 1000});
  }
  ASSERT_TRUE(writeFile(log, text));

  auto tmux = startBrenvik(*sshd, {.logPath = log});
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(tmux->waitFor(kHelpLine, 60s)) << tmux->capture() << sshd->log();

  // A frame reaches tmux in pieces: wait for all of a screen's texts at once.
  auto showsAll = [](const std::vector<std::string>& texts, const std::vector<std::string>& patterns) {
    return [=](const std::string& s) {
      for (const auto& t : texts) {
        if (s.find(t) == std::string::npos) return false;
      }
      for (const auto& p : patterns) {
        if (!matches(s, p)) return false;
      }
      return true;
    };
  };

  // TOP PATHS: "~" where an hour's list of 20 leaves paths out (the hour of
  // the 40 error paths, in which /ok or /old may have had a request).
  ASSERT_TRUE(tmux->sendKeys({"2"}));
  auto day = tmux->waitFor(
      showsAll({"REQUESTS / 1H — LAST 24 HOURS — updated ", "TOTAL: 60 req, 58.59 KB", "Requests : 60"},
               {R"(2xx : 20\b)", R"(4xx : 27\b)", R"(5xx : 13\b)", R"(b\.test +27\b)", R"(a\.test +20\b)",
                R"(/ok +~?20\b)"}),
      60s);
  EXPECT_TRUE(day) << day.error().what();

  ASSERT_TRUE(tmux->sendKeys({"3"}));
  auto week = tmux->waitFor(
      showsAll({"REQUESTS / 6H — LAST 7 DAYS — updated ", "TOTAL: 72 req, 70.31 KB", "Requests : 72"},
               {R"(2xx : 32\b)", R"(4xx : 27\b)", R"(5xx : 13\b)", R"(a\.test +32\b)", R"(/old +~?12\b)"}),
      60s);
  EXPECT_TRUE(week) << week.error().what();

  // A 40-row terminal holds 18 rows beside TOP ERROR PATHS (each path
  // once, in their order): the newest first.
  auto table = [](const std::string& s) { return s.substr(0, s.find("TOP ERROR PATHS")); };
  auto firstRow = [&](const std::string& s) {
    std::smatch m;
    const std::string t = table(s);
    return std::regex_search(t, m, std::regex(R"(/err(\d\d))")) ? std::stoi(m[1]) : -1;
  };
  auto lastRow = [&](const std::string& s) {
    int last = -1;
    static const std::regex row(R"(/err(\d\d))");
    const std::string t = table(s);
    for (std::sregex_iterator it(t.begin(), t.end(), row), end; it != end; ++it) {
      last = std::stoi((*it)[1]);
    }
    return last;
  };
  ASSERT_TRUE(tmux->sendKeys({"4"}));
  auto errors = tmux->waitFor(
      [&](const std::string& s) {
        return showsAll({"RECENT 4xx/5xx ERRORS — 40 entries — updated ", "TOP ERROR PATHS"},
                        {R"(404 {5}GET {6}b\.test)", R"(║ /err01 +1 )", R"(║ /err08 +1 )"})(s) &&
               firstRow(s) == 40 && lastRow(s) == 23;
      },
      60s);
  ASSERT_TRUE(errors) << errors.error().what();

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tmux->wheelDown());
  auto scrolled =
      tmux->waitFor([&](const std::string& s) { return firstRow(s) == 37 && lastRow(s) == 20; }, 30s);
  ASSERT_TRUE(scrolled) << scrolled.error().what();
  ASSERT_TRUE(tmux->wheelUp());
  EXPECT_TRUE(tmux->waitFor([&](const std::string& s) { return firstRow(s) == 38; }, 30s));
  // Far past the end the last full page stays.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(tmux->wheelDown());
  auto end = tmux->waitFor([&](const std::string& s) { return firstRow(s) == 18 && lastRow(s) == 1; }, 30s);
  EXPECT_TRUE(end) << end.error().what();
  // The tab key scrolls back to the top.
  ASSERT_TRUE(tmux->sendKeys({"4"}));
  EXPECT_TRUE(tmux->waitFor([&](const std::string& s) { return firstRow(s) == 40; }, 30s));

  ASSERT_TRUE(tmux->sendKeys({"C-c"}));
  auto status = exitStatus(*tmux);
  ASSERT_TRUE(status) << status.error().what();
  EXPECT_EQ(*status, 0);
}

// A step of the history job that fails on the host shows as the tab's
// error, naming the file and the cause; once the file is good, the tab's
// key loads the period again at once.
TEST_F(Dashboard, HistoryTabShowsTheJobsFailureAndItsKeyRetries) {
  TempDir logs("brenvik-e2e-history-fail-");
  HostTmpFiles jobFiles(logs.path());  // the history job's caches of these logs
  const std::string log = logs.file("access.log");
  const std::string rotated = logs.file("access-2026-12-19T10-00-00.000.log.gz");
  const double now = static_cast<double>(std::time(nullptr));
  std::string text;
  for (int i = 0; i < 5; ++i)
    text += caddyLine({.ts = now - 600 + i, .host = "a.test", .uri = "/ok", .status = 200, .size = 1000});
  ASSERT_TRUE(writeFile(log, text));
  ASSERT_TRUE(writeFile(rotated, "not gzip data\n"));

  auto tmux = startBrenvik(*sshd, {.logPath = log});
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(tmux->waitFor(kHelpLine, 60s)) << tmux->capture() << sshd->log();
  ASSERT_TRUE(tmux->sendKeys({"2"}));
  auto failed = tmux->waitFor("ERROR: cannot read " + rotated + ":", 60s);
  ASSERT_TRUE(failed) << failed.error().what();
  EXPECT_EQ(tmux->capture().find("No log entries found"), std::string::npos);

  const std::string gz = logs.file("made.log");
  ASSERT_TRUE(writeFile(
      gz, caddyLine({.ts = now - 300, .host = "b.test", .uri = "/ok", .status = 200, .size = 1000})));
  ASSERT_EQ(std::system(("gzip -c '" + gz + "' > '" + rotated + "' && rm '" + gz + "'").c_str()), 0);
  ASSERT_TRUE(tmux->sendKeys({"2"}));
  auto loaded = tmux->waitForWithoutError("TOTAL: 6 req", 60s);
  EXPECT_TRUE(loaded) << loaded.error().what();

  ASSERT_TRUE(tmux->sendKeys({"C-c"}));
  auto status = exitStatus(*tmux);
  ASSERT_TRUE(status) << status.error().what();
  EXPECT_EQ(*status, 0);
}

// A second account whose log it may not read: the history tab says so
// instead of showing an empty period.
TEST_F(Dashboard, EveryTabOfALogTheAccountCannotReadSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a user";
  aggtest::TestUser user;
  ASSERT_TRUE(user.made());
  const std::string name = ::getpwuid(static_cast<uid_t>(user.uid()))->pw_name;
  auto s = SSHServer::start({.extraConfig = {"AllowUsers " + name}});
  ASSERT_TRUE(s) << s.error().what();
  ::chmod(s->dir().path().c_str(), 0711);  // the account reads the keys as itself
  ::chmod(s->dir().file("authorized_keys").c_str(), 0644);
  TempDir logs("brenvik-e2e-history-denied-");
  HostTmpFiles jobFiles(logs.path());  // the history job's caches of these logs
  ::chmod(logs.path().c_str(), 0755);
  const std::string log = logs.file("access.log");
  const double now = static_cast<double>(std::time(nullptr));
  ASSERT_TRUE(writeFile(
      log, caddyLine({.ts = now - 60, .host = "a.test", .uri = "/ok", .status = 200, .size = 1000})));
  ::chmod(log.c_str(), 0600);

  auto tmux = startBrenvik(*s, {.logPath = log, .target = name + "@127.0.0.1"});
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(tmux->waitFor(kHelpLine, 60s)) << tmux->capture() << s->log();
  // LIVE says why it counts nothing, instead of showing silent zeros.
  auto live = tmux->waitFor("cannot read " + log + ": Permission denied", 30s);
  ASSERT_TRUE(live) << live.error().what();
  ASSERT_TRUE(tmux->sendKeys({"2"}));
  auto denied = tmux->waitFor("ERROR: cannot read " + log + ": Permission denied", 60s);
  ASSERT_TRUE(denied) << denied.error().what();
  EXPECT_EQ(tmux->capture().find("No log entries found"), std::string::npos);
  ASSERT_TRUE(tmux->sendKeys({"4"}));
  auto errors = tmux->waitFor("ERROR: cannot read " + log + ": Permission denied", 30s);
  EXPECT_TRUE(errors) << errors.error().what();
  EXPECT_EQ(tmux->capture().find("No 4xx/5xx requests found"), std::string::npos);

  ASSERT_TRUE(tmux->sendKeys({"C-c"}));
  auto status = exitStatus(*tmux);
  ASSERT_TRUE(status) << status.error().what();
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace brenvik::e2e
