// The LIVE tab end to end: the real brenvik in tmux (120x40) against a real
// sshd and Caddy on 127.0.0.1. Exact counts of a known request mix, rotation
// without loss, the host's memory in the header, log paths that must not run
// anything, 200,000 lines at full speed, and a log that appears only later.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "harness/live_screen.h"

namespace brenvik::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// --- reading the screen ---

std::optional<long long> classShown(const std::string& screen, const std::string& cls) {
  return numberIn(screen, cls + R"( : ([0-9,]+))");
}
// A TOP HOSTS or TOP IPS row: the name, blanks, the count.
std::optional<long long> rowShown(const std::string& screen, const std::string& name) {
  return numberIn(screen, "(?:^|[^A-Za-z0-9.:-])" + std::regex_replace(name, std::regex(R"([.])"), R"(\.)") +
                              R"( +([0-9,]+))");
}

// --- the remote tail, seen from this host ---

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Leaves no remote tail and no job file behind for the logs under `dir`:
// quits the dashboard, then stops by pid any tail the quit left running and
// removes /tmp/brenvik_<key>* of the paths under `dir`.
void finish(Tmux& tmux, const std::string& dir) {
  if (!tmux.exited()) {
    (void)tmux.sendKeys({"q"});
    (void)tmux.waitForExit(30s);
  }
  for (pid_t pid : tailsFollowing(dir, true)) ::kill(pid, SIGTERM);
  std::string key = dir;
  for (char& c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
    if (entry.path().filename().string().rfind("brenvik_" + key, 0) == 0)
      std::filesystem::remove(entry.path());
  }
}

// --- log lines ---

std::string formatBytes(long long b) {
  if (b >= 1073741824) return fmt::format("{:.2f} GB", static_cast<double>(b) / 1073741824);
  if (b >= 1048576) return fmt::format("{:.2f} MB", static_cast<double>(b) / 1048576);
  if (b >= 1024) return fmt::format("{:.2f} KB", static_cast<double>(b) / 1024);
  return fmt::format("{} B", b);
}

// Removes a file when the scope ends, however the test left it.
struct RemovedAtEnd {
  std::string path;
  ~RemovedAtEnd() { std::remove(path.c_str()); }
};

class LiveTab : public ServerTest {
 protected:
  Result<Tmux> open(const std::string& logPath) {
    auto tmux = startBrenvik(*sshd, {.logPath = logPath});
    if (!tmux) return tmux;
    if (auto frame = tmux->waitFor(kHelpLine, 60s); !frame) {
      return fail(frame.error().what() + "\nsshd: " + sshd->log());
    }
    return tmux;
  }
};

TEST_F(LiveTab, CountsExactlyTheKnownMixSentAfterStart) {
  auto caddy = CaddyServer::start();
  ASSERT_TRUE(caddy) << caddy.error().what();
  const std::string logDir = std::filesystem::path(caddy->logPath()).parent_path();
  // Lines from before the start: Caddy's own and one appended by hand.
  ASSERT_TRUE(caddy->request("c.test", "/ok", 7));
  ASSERT_TRUE(caddy->waitForLogLines(7)) << caddy->output();
  ASSERT_TRUE(appendFile(caddy->logPath(), caddyLine({.ts = static_cast<double>(std::time(nullptr)),
                                                      .host = "old.test",
                                                      .ip = "10.0.0.1",
                                                      .status = 200,
                                                      .size = 10})));
  const std::size_t before = caddy->logLines();

  auto tmux = open(caddy->logPath());
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(waitForTail(caddy->logPath())) << tmux->capture();

  ASSERT_TRUE(caddy->request("a.test", "/ok", 100));
  ASSERT_TRUE(caddy->request("b.test", "/missing", 15));
  ASSERT_TRUE(caddy->request("c.test", "/fail", 5));
  ASSERT_TRUE(caddy->waitForLogLines(before + 120)) << caddy->output();

  auto reached = waitForRequests(*tmux, 120, 60s);
  ASSERT_TRUE(reached) << reached.error().what();
  // Nothing more arrives later: a line counted twice or late would show
  // within this bounded quiet time.
  std::this_thread::sleep_for(1500ms);
  const std::string s = tmux->capture();
  EXPECT_EQ(requestsShown(s), 120) << s;
  EXPECT_EQ(classShown(s, "2xx"), 100) << s;
  EXPECT_EQ(classShown(s, "3xx"), 0) << s;
  EXPECT_EQ(classShown(s, "4xx"), 15) << s;
  EXPECT_EQ(classShown(s, "5xx"), 5) << s;
  EXPECT_EQ(rowShown(s, "a.test"), 100) << s;
  EXPECT_EQ(rowShown(s, "b.test"), 15) << s;
  EXPECT_EQ(rowShown(s, "c.test"), 5) << s;
  EXPECT_EQ(rowShown(s, "127.0.0.1"), 120) << s;
  EXPECT_EQ(s.find("old.test"), std::string::npos) << s;

  // Transfer and the mean response time are those of the 120 new lines.
  const auto all = split(readFile(caddy->logPath()), '\n');
  ASSERT_EQ(all.size(), before + 120);
  long long bytes = 0;
  double durationMs = 0;
  for (std::size_t i = before; i < all.size(); ++i) {
    bytes += *numberIn(all[i], R"("size":(\d+))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(all[i], m, std::regex(R"("duration":([0-9.eE+-]+))"))) << all[i];
    durationMs += std::stod(m[1]) * 1000;
  }
  EXPECT_NE(s.find("Transfer  : " + formatBytes(bytes)), std::string::npos) << s;
  std::smatch avg;
  ASSERT_TRUE(std::regex_search(s, avg, std::regex(R"(Avg resp  : ([0-9.]+)ms)"))) << s;
  EXPECT_NEAR(std::stod(avg[1]), durationMs / 120, 0.051) << s;

  // The latency line against Python's exact percentiles of the same lines.
  std::string newLines;
  for (std::size_t i = before; i < all.size(); ++i) newLines += all[i] + "\n";
  const auto exact = exactDurations(newLines);
  ASSERT_TRUE(exact) << exact.error().what();
  ASSERT_EQ(exact->requests, 120);
  const auto shown = latencyShown(s);
  ASSERT_TRUE(shown) << s;
  const std::pair<std::optional<double>, double> figures[] = {
      {shown->p50, exact->p50}, {shown->p90, exact->p90}, {shown->p99, exact->p99}, {shown->max, exact->max}};
  for (const auto& [got, want] : figures) {
    ASSERT_TRUE(got) << s;
    EXPECT_TRUE(withinLatencyError(*got, want)) << *got << " vs exact " << want << "\n" << s;
  }
  ASSERT_TRUE(shown->p99Of5xx && exact->p99Of5xx) << s;
  EXPECT_TRUE(withinLatencyError(*shown->p99Of5xx, *exact->p99Of5xx)) << *exact->p99Of5xx << "\n" << s;

  finish(*tmux, logDir);
}

TEST_F(LiveTab, RotationsInTheMiddleLoseNothing) {
  auto caddy = CaddyServer::start();
  ASSERT_TRUE(caddy) << caddy.error().what();
  const std::string log = caddy->logPath();
  const std::string logDir = std::filesystem::path(log).parent_path();
  auto rolled = [&] {
    for (const auto& e : std::filesystem::directory_iterator(logDir)) {
      if (e.path().filename().string().rfind("access-", 0) == 0) return true;
    }
    return false;
  };

  auto tmux = open(log);
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(waitForTail(log)) << tmux->capture();

  // Caddy rolls the log at 1 MiB: keep sending until it has, then some more.
  long long sent = 0;
  for (int batch = 0; batch < 30 && !rolled(); ++batch) {
    ASSERT_TRUE(caddy->request(batch % 2 ? "a.test" : "b.test", "/ok", 500));
    sent += 500;
  }
  ASSERT_TRUE(rolled()) << "Caddy did not roll its log after " << sent << " requests";
  ASSERT_TRUE(caddy->request("c.test", "/missing", 300));
  sent += 300;
  auto afterRoll = waitForRequests(*tmux, sent, 60s);
  ASSERT_TRUE(afterRoll) << afterRoll.error().what();

  // As logrotate does it: the file moved aside, a new one created, lines
  // written there (Caddy keeps its old descriptor, so these come by hand).
  std::filesystem::rename(log, log + ".1");
  ASSERT_TRUE(writeFile(log, ""));
  std::string text;
  for (int i = 0; i < 250; ++i)
    text += caddyLine({.ts = static_cast<double>(std::time(nullptr)),
                       .host = "d.test",
                       .ip = "192.0.2.9",
                       .status = 500,
                       .size = 20});
  ASSERT_TRUE(appendFile(log, text));
  sent += 250;

  auto done = waitForRequests(*tmux, sent, 60s);
  ASSERT_TRUE(done) << done.error().what();
  std::this_thread::sleep_for(1s);  // a bounded quiet time: nothing is counted twice
  const std::string s = tmux->capture();
  EXPECT_EQ(requestsShown(s), sent) << s;
  EXPECT_EQ(rowShown(s, "d.test"), 250) << s;
  EXPECT_EQ(classShown(s, "4xx"), 300) << s;
  EXPECT_EQ(classShown(s, "5xx"), 250) << s;

  finish(*tmux, logDir);
}

TEST_F(LiveTab, HeaderShowsTheHostsMemoryTotal) {
  TempDir logs("brenvik-e2e-live-mem-");
  HostTmpFiles jobFiles(logs.path());  // the history job's caches of these logs
  const std::string log = logs.file("access.log");
  ASSERT_TRUE(writeFile(log, ""));
  auto kb = [](const std::string& field) {
    return numberIn(readFile("/proc/meminfo"), "(?:^|\n)" + field + R"(: +(\d+) kB)");
  };
  const auto totalKb = kb("MemTotal");
  ASSERT_TRUE(totalKb);

  auto tmux = open(log);
  ASSERT_TRUE(tmux) << tmux.error().what();
  // A header wider than the terminal wraps, possibly inside this figure.
  // The host is sampled at start and every five seconds (that the first
  // sample is taken at start is a unit test of Init); any sample will do.
  static const std::regex mem(R"(MEM:\s+(\d+)/(\d+)\s+MB\s+\((\d+)%\))");
  auto shown = tmux->waitFor(
      [&](const std::string& s) {
        std::smatch m;
        return std::regex_search(s, m, mem) && std::stoll(m[2]) != 0;
      },
      60s);
  ASSERT_TRUE(shown) << shown.error().what() << "\nsshd:\n" << sshd->log();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*shown, m, mem));
  const long long used = std::stoll(m[1]), total = std::stoll(m[2]), percent = std::stoll(m[3]);
  EXPECT_EQ(total, *totalKb / 1024) << *shown;
  // Used is what is not available; memory moves, so only roughly.
  const long long localUsed = (*totalKb - kb("MemAvailable").value_or(0)) / 1024;
  EXPECT_GT(used, 0);
  EXPECT_LE(std::llabs(used - localUsed), total / 10) << "local used " << localUsed << "\n" << *shown;
  EXPECT_EQ(percent, std::llround(100.0 * static_cast<double>(used) / static_cast<double>(total))) << *shown;

  finish(*tmux, logs.path());
}

TEST_F(LiveTab, LogPathsWithShellSyntaxRunNothing) {
  TempDir logs("brenvik-e2e-live-quote-");
  HostTmpFiles jobFiles(logs.path());  // the history job's caches of these logs
  const std::string marker = fmt::format("/tmp/brenvik_pwned_{}_", ::getpid());
  const std::vector<std::string> paths = {
      logs.path() + "/access$(touch " + marker + "1).log",
      logs.path() + "/access.log; touch " + marker + "2",
      logs.path() + "/a`touch " + marker + "3`.log",
      logs.path() + "/it's; touch " + marker + "4; echo '",
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    SCOPED_TRACE(path);
    const std::string ran = marker + std::to_string(i + 1);
    const RemovedAtEnd removeRan{ran};
    // The odd path is a real file (its slashes make directories).
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(writeFile(path, ""));

    auto tmux = open(path);
    ASSERT_TRUE(tmux) << tmux.error().what();
    const bool followed = waitForTail(path);
    // A command in the path would have run before tail started (a
    // substitution) or beside it; the bounded wait lets a slow one land.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(fileExists(ran)) << "a command in the log path ran on the host";
    EXPECT_TRUE(followed) << "tail does not follow the path as one word";
    std::string s = tmux->capture();
    EXPECT_EQ(s.find("ERROR:"), std::string::npos) << s;
    EXPECT_EQ(requestsShown(s), 0) << s;

    // The file behind the odd path is followed like any other.
    ASSERT_TRUE(appendFile(path, caddyLine({.ts = static_cast<double>(std::time(nullptr)),
                                            .host = "a.test",
                                            .ip = "192.0.2.1",
                                            .status = 200,
                                            .size = 100})));
    auto one = waitForRequests(*tmux, 1, 60s);
    EXPECT_TRUE(one) << one.error().what();
    // So is the history job's use of the path.
    ASSERT_TRUE(tmux->sendKeys({"2"}));
    auto day = tmux->waitFor("TOTAL: 1 req", 60s);
    EXPECT_TRUE(day) << day.error().what();
    EXPECT_FALSE(fileExists(ran)) << "a command in the log path ran on the host";
    EXPECT_EQ(tmux->capture().find("ERROR:"), std::string::npos);

    // Nor when the stream ends ("; cmd" after tail would run only then).
    finish(*tmux, logs.path());
    // The remote shell and anything it started are gone before the check.
    EXPECT_TRUE(waitUntilNoProcessMentions(path, 30s));
    EXPECT_TRUE(waitUntilNoProcessMentions(ran, 30s));
    EXPECT_FALSE(fileExists(ran)) << "a command in the log path ran on the host at quit";
  }
}

TEST_F(LiveTab, NoLineLostUnderLoad) {
  TempDir logs("brenvik-e2e-live-load-");
  HostTmpFiles jobFiles(logs.path());  // the history job's caches of these logs
  const std::string log = logs.file("access.log");
  ASSERT_TRUE(writeFile(log, ""));
  auto tmux = open(log);
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(waitForTail(log)) << tmux->capture();

  // 200,000 lines: hosts in turn, statuses 7 x 200, 301, 404, 500 in ten.
  constexpr int kLines = 200000;
  const char* const hosts[] = {"a.test", "b.test", "c.test", "d.test"};
  const int statuses[] = {200, 200, 200, 200, 200, 200, 200, 301, 404, 500};
  const double ts = static_cast<double>(std::time(nullptr));
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  const auto start = Clock::now();
  std::string chunk;
  for (int i = 0; i < kLines; ++i) {
    chunk += caddyLine({.ts = ts + i * 1e-5,
                        .host = hosts[i % 4],
                        .ip = fmt::format("198.51.100.{}", i % 16),
                        .status = statuses[i % 10],
                        .size = 1000});
    if (chunk.size() >= 256 * 1024 || i + 1 == kLines) {
      ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
      chunk.clear();
    }
  }
  ::close(fd);
  const auto written = Clock::now();

  auto all = waitForRequests(*tmux, kLines, 180s);
  ASSERT_TRUE(all) << all.error().what();
  const auto counted = Clock::now();
  std::this_thread::sleep_for(1500ms);  // a bounded quiet time: nothing is counted twice
  const std::string s = tmux->capture();
  EXPECT_EQ(requestsShown(s), kLines) << s;
  EXPECT_EQ(classShown(s, "2xx"), 140000) << s;
  EXPECT_EQ(classShown(s, "3xx"), 20000) << s;
  EXPECT_EQ(classShown(s, "4xx"), 20000) << s;
  EXPECT_EQ(classShown(s, "5xx"), 20000) << s;
  for (const char* host : hosts) EXPECT_EQ(rowShown(s, host), 50000) << s;
  EXPECT_NE(s.find("Transfer  : " + formatBytes(1000LL * kLines)), std::string::npos) << s;
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::printf("written in %lld ms, counted after %lld ms\n", static_cast<long long>(ms(written - start)),
              static_cast<long long>(ms(counted - start)));

  finish(*tmux, logs.path());
}

TEST_F(LiveTab, LogCreatedAfterStartIsFollowed) {
  TempDir logs("brenvik-e2e-live-missing-");
  HostTmpFiles jobFiles(logs.path());  // the history job's caches of these logs
  const std::string log = logs.file("access.log");
  auto tmux = open(log);
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(waitForTail(log)) << tmux->capture();
  // A missing log is no error: nothing shows in this bounded time.
  std::this_thread::sleep_for(1500ms);
  std::string s = tmux->capture();
  EXPECT_EQ(s.find("ERROR:"), std::string::npos) << s;
  EXPECT_EQ(requestsShown(s), 0) << s;
  // LIVE says what it waits for instead of showing silent zeros.
  EXPECT_NE(s.find("waiting for " + log + " to appear"), std::string::npos) << s;

  // tail retries the missing file; once it exists, its lines count.
  std::string text;
  for (int i = 0; i < 30; ++i)
    text += caddyLine({.ts = static_cast<double>(std::time(nullptr)),
                       .host = "late.test",
                       .ip = "192.0.2.3",
                       .status = 200,
                       .size = 10});
  ASSERT_TRUE(writeFile(log, text));
  auto first = waitForRequests(*tmux, 30, 60s);
  ASSERT_TRUE(first) << first.error().what();
  EXPECT_EQ(first->find("waiting for"), std::string::npos) << *first;
  text.clear();
  for (int i = 0; i < 20; ++i)
    text += caddyLine({.ts = static_cast<double>(std::time(nullptr)),
                       .host = "late.test",
                       .ip = "192.0.2.3",
                       .status = 404,
                       .size = 10});
  ASSERT_TRUE(appendFile(log, text));
  auto more = waitForRequests(*tmux, 50, 60s);
  ASSERT_TRUE(more) << more.error().what();
  EXPECT_EQ(rowShown(*more, "late.test"), 50) << *more;
  EXPECT_EQ(classShown(*more, "4xx"), 20) << *more;

  finish(*tmux, logs.path());
}

// A line over 1 MiB is skipped and said so; the lines on both sides of it
// count.
TEST_F(LiveTab, LineOverOneMiBIsSkippedAndShown) {
  TempDir logs("brenvik-e2e-live-long-");
  const std::string log = logs.file("access.log");
  ASSERT_TRUE(writeFile(log, ""));
  auto tmux = open(log);
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(waitForTail(log)) << tmux->capture();
  std::string text = caddyLine({.ts = static_cast<double>(std::time(nullptr)),
                                .host = "before.test",
                                .ip = "192.0.2.4",
                                .status = 200,
                                .size = 10});
  text += std::string(2 << 20, 'x') + "\n";
  for (int i = 0; i < 3; ++i)
    text += caddyLine({.ts = static_cast<double>(std::time(nullptr)),
                       .host = "after.test",
                       .ip = "192.0.2.4",
                       .status = 200,
                       .size = 10});
  ASSERT_TRUE(appendFile(log, text));
  auto counted = waitForRequests(*tmux, 4, 60s);
  ASSERT_TRUE(counted) << counted.error().what();
  EXPECT_EQ(rowShown(*counted, "before.test"), 1) << *counted;
  EXPECT_EQ(rowShown(*counted, "after.test"), 3) << *counted;
  auto shown = tmux->waitFor("1 line skipped (over 1 MiB)", 10s);
  EXPECT_TRUE(shown) << shown.error().what();
  finish(*tmux, logs.path());
}

}  // namespace
}  // namespace brenvik::e2e
