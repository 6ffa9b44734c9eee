// TOP PATHS under a scanner: a million distinct paths written to the log
// while LIVE follows it through a real sshd, with a few true heavy paths
// among them. LIVE counts every line, lists the heavy paths first with
// their exact counts, and its memory does not grow with the distinct paths.
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "harness/live_screen.h"

namespace brenvik::e2e {
namespace {

using namespace std::chrono_literals;

const char* const kHelp = "[1] LIVE   [2] 1 DAY   [3] 1 WEEK   [4] ERRORS   [Q] QUIT";

// How much brenvik's resident memory may grow over the million paths: the
// summary's 4,096 counters with their texts, a few MiB, while a map of every
// path would take ~100 MiB. Under AddressSanitizer freed memory waits in a
// quarantine instead of being reused: the dashboard runs with a small one,
// and its allocator's own books are allowed for.
#if defined(__SANITIZE_ADDRESS__)
constexpr long long kGrowthKiB = 64 * 1024;
std::vector<std::pair<std::string, std::string>> sanitizerEnv() {
  const char* given = std::getenv("ASAN_OPTIONS");
  return {{"ASAN_OPTIONS",
           std::string(given ? given : "") + ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64"}};
}
#elif defined(__SANITIZE_THREAD__)
// ThreadSanitizer keeps shadow memory of several times every byte touched:
// the same bound, scaled by it (a map of every path would still be far past).
constexpr long long kGrowthKiB = 5 * 32 * 1024;
std::vector<std::pair<std::string, std::string>> sanitizerEnv() { return {}; }
#else
constexpr long long kGrowthKiB = 32 * 1024;
std::vector<std::pair<std::string, std::string>> sanitizerEnv() { return {}; }
#endif

constexpr int kScannerPaths = 1'000'000;

std::string line(double ts, const std::string& uri, int status) {
  return fmt::format(
      R"({{"level":"info","ts":{:.6f},"logger":"http.log.access.log0","msg":"handled request",)"
      R"("request":{{"remote_ip":"10.0.0.1","remote_port":"4711","proto":"HTTP/1.1","method":"GET",)"
      R"("host":"scan.test","uri":"{}"}},"duration":0.0001,"size":0,"status":{}}})"
      "\n",
      ts, uri, status);
}

// A TOP PATHS row: the path, blanks, the count (no "~": an exact count).
std::optional<long long> pathRow(const std::string& screen, const std::string& path) {
  return numberIn(screen,
                  "║ " + std::regex_replace(path, std::regex(R"([./])"), R"(\$&)") + R"( +([0-9,]+) +║)");
}

TEST(TopPaths, AMillionDistinctPathsKeepMemoryBoundedAndTheHeavyOnTop) {
  auto sshd = SSHServer::start();
  ASSERT_TRUE(sshd) << sshd.error().what();
  TempDir dir("brenvik-e2e-paths-");
  const std::string log = dir.file("access.log");
  std::FILE* out = std::fopen(log.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fclose(out);

  auto tmux = startBrenvik(*sshd, {.logPath = log, .env = sanitizerEnv(), .width = 120, .height = 40});
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(tmux->waitFor(kHelp, 60s)) << tmux->capture();
  ASSERT_TRUE(waitForTail(log)) << tmux->capture();
  const auto pid = tmux->panePID();
  ASSERT_TRUE(pid);
  ResourceWatch watch(*pid, 100ms);
  std::this_thread::sleep_for(300ms);  // a few samples at rest, before the lines
  const long long before = watch.maxVmRSSKiB();
  ASSERT_GT(before, 0);

  // After every 50 scanner lines one heavy line: /login, /login, /login,
  // /api/items (each with a query of its own), /api/items, /index.html.
  const char* heavy[] = {"/login", "/login", "/login", "/api/items", "/api/items", "/index.html"};
  long long heavyCount[3] = {0, 0, 0};
  const double ts = static_cast<double>(std::time(nullptr));
  out = std::fopen(log.c_str(), "a");
  ASSERT_NE(out, nullptr);
  std::string chunk;
  long long written = 0;
  for (int i = 0; i < kScannerPaths; ++i) {
    chunk += line(ts, fmt::format("/probe/{}.php?id={}", i, i), 404);
    ++written;
    if (i % 50 == 49) {
      const int h = (i / 50) % 6;
      chunk += line(ts, fmt::format("{}?page={}", heavy[h], i), 200);
      ++heavyCount[h < 3 ? 0 : h < 5 ? 1 : 2];
      ++written;
    }
    if (chunk.size() > (1 << 20)) {
      ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), out), chunk.size());
      std::fflush(out);
      chunk.clear();
    }
  }
  ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), out), chunk.size());
  std::fclose(out);

  auto reached = waitForRequests(*tmux, written, 240s);
  ASSERT_TRUE(reached) << reached.error().what();
  const std::string screen = *reached;
  watch.stop();
  EXPECT_LE(watch.maxVmRSSKiB() - before, kGrowthKiB) << watch.summary();
  RecordProperty("VmRSSBeforeKiB", static_cast<int>(before));
  RecordProperty("VmRSSMaxKiB", static_cast<int>(watch.maxVmRSSKiB()));
  std::printf("[figure] top paths | %lld lines, VmRSS %lld KiB before, %lld KiB max\n", written, before,
              watch.maxVmRSSKiB());

  // The heavy paths lead the panel, without their queries, counted exactly.
  EXPECT_EQ(pathRow(screen, "/login"), heavyCount[0]) << screen;
  EXPECT_EQ(pathRow(screen, "/api/items"), heavyCount[1]) << screen;
  EXPECT_EQ(pathRow(screen, "/index.html"), heavyCount[2]) << screen;
  const auto at = [&](const std::string& path) { return screen.find("║ " + path + " "); };
  EXPECT_LT(at("/login"), at("/api/items")) << screen;
  EXPECT_LT(at("/api/items"), at("/index.html")) << screen;
  EXPECT_EQ(screen.find("?page="), std::string::npos) << screen;

  (void)tmux->sendKeys({"q"});
  EXPECT_TRUE(tmux->waitForExit(30s));
  for (pid_t tail : tailsFollowing(log)) ::kill(tail, SIGTERM);
}

}  // namespace
}  // namespace brenvik::e2e
