// TOP PATHS of 1 DAY and TOP ERROR PATHS of ERRORS end to end: a real
// Caddy's log, rotated and gzipped, read by the history job over a real
// sshd on 127.0.0.1, drawn by the real brenvik in tmux (120x40); each row
// shown is Python's count of the same files.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "harness/live_screen.h"
#include "harness/log_count.h"

namespace brenvik::e2e {
namespace {

namespace fs = std::filesystem;

// A row of a path panel: the path, blanks, the count (no "~": exact).
std::optional<long long> pathRow(const std::string& screen, const std::string& path) {
  return numberIn(screen, "(?:^|[^A-Za-z0-9./:-])" +
                              std::regex_replace(path, std::regex(R"([.?])"), R"(\$&)") + R"( +([0-9,]+))");
}

// 5910 as "5,910".
std::string formatCount(long long n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Paths by count, largest first, ties by path (as the panel ranks them).
std::vector<std::pair<std::string, long long>> ranked(const std::map<std::string, long long>& counts) {
  std::vector<std::pair<std::string, long long>> out(counts.begin(), counts.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

// The screen's lines from the one holding `title` on.
std::string from(const std::string& screen, const std::string& title) {
  const std::size_t at = screen.find(title);
  if (at == std::string::npos) return {};
  const std::size_t line = screen.rfind('\n', at);
  return screen.substr(line == std::string::npos ? 0 : line + 1);
}

class HistoryPaths : public ServerTest {};

TEST_F(HistoryPaths, RowsAreTheCountsOfTheLogs) {
  auto caddy = CaddyServer::start(CaddyOptions{.rollSize = "1MiB", .rollKeep = 10});
  ASSERT_TRUE(caddy) << caddy.error().what();
  // Ten paths over three sites, some with a query the path leaves out:
  // fewer than an hour's lists hold, so every count is exact.
  struct Sent {
    const char* host;
    const char* path;
    int n;
  };
  const Sent sent[] = {
      {"a.test", "/ok", 1500},
      {"b.test", "/ok?from=mail", 600},
      {"a.test", "/docs/intro", 1100},
      {"c.test", "/status/404", 500},
      {"a.test", "/status/404?probe=1", 250},
      {"b.test", "/missing", 620},
      {"a.test", "/fail", 410},
      {"c.test", "/status/503", 330},
      {"b.test", "/moved", 280},
      {"a.test", "/status/429", 170},
      {"c.test", "/status/401", 90},
      {"a.test", "/blog/2026/03/x", 60},
  };
  int total = 0;
  for (const Sent& s : sent) {
    ASSERT_TRUE(caddy->request(s.host, s.path, s.n));
    total += s.n;
  }

  // Every line written, and the rotated files gzipped (none plain).
  const std::string dir = fs::path(caddy->logPath()).parent_path().string();
  std::string all;
  std::size_t files = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    files = 0;
    bool plainRotated = false;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      if (!n.starts_with("access")) continue;
      ++files;
      plainRotated |= n != "access.log" && n.ends_with(".log");
    }
    const RunResult z = run({"sh", "-c", "cd \"$1\" && zcat -f access* 2>/dev/null", "sh", dir});
    all = z.out;
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = all.find("\"msg\":\"handled request\"", at)) != std::string::npos; ++at)
      ++lines;
    if ((!plainRotated && lines == static_cast<std::size_t>(total)) ||
        std::chrono::steady_clock::now() > deadline)
      break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(files, 3u) << "Caddy rotated fewer than twice";

  auto paths = pathCounts(all, false);
  ASSERT_TRUE(paths) << paths.error().what();
  auto errorPaths = pathCounts(all, true);
  ASSERT_TRUE(errorPaths) << errorPaths.error().what();
  ASSERT_EQ(paths->size(), 10u);
  ASSERT_EQ(errorPaths->size(), 6u);
  long long counted = 0;
  for (const auto& [path, n] : *paths) counted += n;
  ASSERT_EQ(counted, total);

  auto tmux = startBrenvik(*sshd, {.logPath = caddy->logPath()});
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(tmux->waitFor(kHelpLine, 60s)) << sshd->log();

  // 1 DAY: the rows shown, top to bottom, are Python's largest paths.
  const auto top = ranked(*paths);
  ASSERT_TRUE(tmux->sendKeys({"2"}));
  auto day = tmux->waitFor(
      [&](const std::string& s) {
        return s.find("TOTAL: " + formatCount(total) + " req") != std::string::npos &&
               s.find("TOP PATHS") != std::string::npos;
      },
      90s);
  ASSERT_TRUE(day) << day.error().what() << "\n" << tmux->capture();
  const std::string panel = from(*day, "TOP PATHS");
  std::size_t shown = 0;
  std::size_t last = 0;
  for (const auto& [path, n] : top) {
    const auto row = pathRow(panel, path);
    if (!row) break;
    EXPECT_EQ(*row, n) << path << "\n" << *day;
    const std::size_t at = panel.find(" " + path + " ");
    EXPECT_GT(at, last) << path << " out of order\n" << *day;
    last = at;
    ++shown;
  }
  EXPECT_GE(shown, 5u) << *day;
  for (std::size_t i = shown; i < top.size(); ++i)
    EXPECT_FALSE(pathRow(panel, top[i].first)) << top[i].first << " shown below a path left out\n" << *day;
  EXPECT_EQ(panel.find('~'), std::string::npos) << *day;

  // ERRORS: the 24 hours' 4xx/5xx paths below the table, every one.
  ASSERT_TRUE(tmux->sendKeys({"4"}));
  auto errors = tmux->waitFor("TOP ERROR PATHS", 60s);
  ASSERT_TRUE(errors) << errors.error().what() << "\n" << tmux->capture();
  const std::string errorPanel = from(*errors, "TOP ERROR PATHS");
  last = 0;
  for (const auto& [path, n] : ranked(*errorPaths)) {
    EXPECT_EQ(pathRow(errorPanel, path), n) << path << "\n" << *errors;
    const std::size_t at = errorPanel.find(" " + path + " ");
    EXPECT_GT(at, last) << path << " out of order\n" << *errors;
    last = at;
  }
  EXPECT_FALSE(pathRow(errorPanel, "/ok")) << *errors;
  EXPECT_EQ(errorPanel.find('~'), std::string::npos) << *errors;

  // Under the host filter the tabs show the job run for the host: `f` on
  // 1 DAY chooses a.test (the largest of TOP HOSTS), whose total, paths
  // and error paths are Python's count of its lines alone; ERRORS then
  // shows its own rows and TOP ERROR PATHS.
  std::string mine;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = std::min(all.find('\n', at), all.size());
    const std::string line = all.substr(at, end - at);
    if (line.find("\"host\":\"a.test\"") != std::string::npos) mine += line + "\n";
    at = end + 1;
  }
  auto myPaths = pathCounts(mine, false);
  ASSERT_TRUE(myPaths) << myPaths.error().what();
  auto myErrorPaths = pathCounts(mine, true);
  ASSERT_TRUE(myErrorPaths) << myErrorPaths.error().what();
  long long myTotal = 0;
  for (const auto& [path, n] : *myPaths) myTotal += n;
  ASSERT_EQ(myTotal, 3490);
  ASSERT_TRUE(tmux->sendKeys({"2"}));
  ASSERT_TRUE(tmux->waitFor("TOTAL: " + formatCount(total) + " req", 60s));
  ASSERT_TRUE(tmux->sendKeys({"f"}));
  auto myDay = tmux->waitFor(
      [&](const std::string& s) {
        return s.find("FILTER: a.test") != std::string::npos &&
               s.find("TOTAL: " + formatCount(myTotal) + " req") != std::string::npos &&
               s.find("TOP PATHS") != std::string::npos;
      },
      90s);
  ASSERT_TRUE(myDay) << myDay.error().what() << "\n" << tmux->capture();
  const std::string myPanel = from(*myDay, "TOP PATHS");
  for (const auto& [path, n] : ranked(*myPaths)) {
    if (pathRow(myPanel, path)) {
      EXPECT_EQ(pathRow(myPanel, path), n) << path << "\n" << *myDay;
    }
  }
  EXPECT_EQ(pathRow(myPanel, "/ok"), 1500) << *myDay;
  EXPECT_FALSE(pathRow(myPanel, "/moved")) << *myDay;  // b.test's
  EXPECT_EQ(myPanel.find('~'), std::string::npos) << *myDay;

  ASSERT_TRUE(tmux->sendKeys({"4"}));
  auto myErrors = tmux->waitFor(
      [&](const std::string& s) {
        return s.find("FILTER: a.test") != std::string::npos &&
               s.find("TOP ERROR PATHS") != std::string::npos;
      },
      60s);
  ASSERT_TRUE(myErrors) << myErrors.error().what() << "\n" << tmux->capture();
  const std::string myErrorPanel = from(*myErrors, "TOP ERROR PATHS");
  for (const auto& [path, n] : ranked(*myErrorPaths)) {
    EXPECT_EQ(pathRow(myErrorPanel, path), n) << path << "\n" << *myErrors;
  }
  for (const char* other : {"/missing", "/status/503", "/status/401"}) {
    EXPECT_EQ(myErrorPanel.find(other), std::string::npos) << other << "\n" << *myErrors;
  }
  const std::string table = myErrors->substr(0, myErrors->find("TOP ERROR PATHS"));
  EXPECT_EQ(table.find("b.test"), std::string::npos) << *myErrors;
  EXPECT_EQ(table.find("c.test"), std::string::npos) << *myErrors;

  ASSERT_TRUE(tmux->sendKeys({"q"}));
  auto status = tmux->waitForExit(30s);
  ASSERT_TRUE(status) << status.error().what();
}

}  // namespace
}  // namespace brenvik::e2e
