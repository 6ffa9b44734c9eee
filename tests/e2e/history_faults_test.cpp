// The history job failing on a real host, seen through the real dashboard
// in tmux against a real sshd: a host without zcat, a log that is not there
// yet, and a host whose job answers with a hostile report or a damaged gzip
// stream.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"

namespace brenvik::e2e {
namespace {

std::string lines(int n, double ts, const std::string& host) {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += caddyLine({.ts = ts + i, .host = host, .status = 200, .size = 1000, .durationSeconds = 0.002});
  return text;
}

// Writes `text` gzip-compressed to `path`.
bool writeGzip(const TempDir& dir, const std::string& path, const std::string& text) {
  const std::string plain = dir.file("plain.tmp");
  if (!writeFile(plain, text)) return false;
  return std::system(("gzip -c -- " + shellJoin({plain}) + " > " + shellJoin({path}) + " && rm -- " +
                      shellJoin({plain}))
                         .c_str()) == 0;
}

// An sshd whose every session runs through `wrapper` (a sh script body that
// ends by running $SSH_ORIGINAL_COMMAND).
Result<SSHServer> startWrappedServer(const TempDir& dir, const std::string& body) {
  const std::string wrapper = dir.file("wrapper");
  if (!writeFile(wrapper, "#!/bin/sh\n" + body)) return fail("write " + wrapper);
  if (::chmod(wrapper.c_str(), 0700) != 0) return fail("chmod " + wrapper);
  return SSHServer::start({.extraConfig = {"ForceCommand " + wrapper}});
}

// An sshd that answers the history job with the bytes of `reportFile` (as
// they are when the job runs) and runs every other command as asked.
Result<SSHServer> startJobAnsweringServer(const TempDir& dir, const std::string& reportFile) {
  return startWrappedServer(dir, "case $SSH_ORIGINAL_COMMAND in *brenvik-job*) exec cat " +
                                     shellJoin({reportFile}) +
                                     " ;; esac\nexec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"\n");
}

// Quits with "q" and waits for status 0. tmux marks a pane dead when its
// terminal closes, a moment before it has the status, so an empty status is
// retried.
Status quit(const Tmux& tmux) {
  if (auto sent = tmux.sendKeys({"q"}); !sent) return sent;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto status = tmux.waitForExit(30s);
  while (!status && std::chrono::steady_clock::now() < deadline &&
         status.error().what().find("without a readable status") != std::string::npos) {
    std::this_thread::sleep_for(50ms);
    status = tmux.waitForExit(30s);
  }
  if (!status) return std::unexpected(status.error());
  if (*status != 0) return fail(fmt::format("brenvik exited with {}", *status));
  return {};
}

// A host whose PATH holds every tool the job needs but zcat and gzip: the
// week of a log with a compressed rotation is an error, not a short count,
// and nothing of the failed run is cached; with zcat back the week is whole.
TEST(HistoryFaults, AHostWithoutZcatFailsTheWeekAndCachesNothingWrong) {
  TempDir dir("brenvik-e2e-nozcat-");
  HostTmpFiles jobFiles(dir.path());  // the history job's caches of these logs
  const std::string bin = dir.file("bin");
  std::filesystem::create_directory(bin);
  // The tools the README's "What the host needs" lists, and the shell.
  for (const char* tool : {"sh", "tail", "head", "ls", "cat", "sleep", "find", "sort", "stat", "wc", "tr",
                           "id", "mkdir", "mktemp", "rm", "mv", "awk"}) {
    for (const std::string place : {"/usr/bin/", "/bin/"}) {
      std::error_code ec;
      if (std::filesystem::exists(place + tool, ec)) {
        std::filesystem::create_symlink(place + tool, bin + "/" + tool, ec);
        break;
      }
    }
  }
  ASSERT_FALSE(std::filesystem::exists(bin + "/zcat"));

  const std::string log = dir.file("access.log");
  const std::string rotated = dir.file("access-2026-12-19T10-00-00.000.log.gz");
  const double now = static_cast<double>(std::time(nullptr));
  ASSERT_TRUE(writeFile(log, lines(5, now - 600, "a.test")));
  ASSERT_TRUE(writeGzip(dir, rotated, lines(3, now - 2 * 86400, "b.test")));

  {
    auto sshd = startWrappedServer(
        dir, "PATH=" + shellJoin({bin}) + "\nexport PATH\nexec sh -c \"$SSH_ORIGINAL_COMMAND\"\n");
    ASSERT_TRUE(sshd) << sshd.error().what();
    auto tmux = startBrenvikDrawn(*sshd, {.logPath = log, .width = 180});
    ASSERT_TRUE(tmux) << tmux.error().what();
    ASSERT_TRUE(tmux->sendKeys({"3"}));
    auto failed = tmux->waitFor("ERROR: zcat not found on the host: cannot read rotated " + rotated, 30s);
    ASSERT_TRUE(failed) << failed.error().what();
    EXPECT_EQ(failed->find("TOTAL:"), std::string::npos) << *failed;
    EXPECT_TRUE(quit(*tmux)) << tmux->capture();
  }
  // The live log's own cache is good; the rotation was never read, so it
  // has none.
  const auto caches = jobFiles.list();
  EXPECT_TRUE(std::any_of(caches.begin(), caches.end(),
                          [&](const std::string& c) { return c.ends_with(pathKey(log) + ".cache"); }));
  for (const std::string& cache : caches) EXPECT_EQ(cache.find(pathKey(rotated)), std::string::npos) << cache;

  auto sshd = SSHServer::start();
  ASSERT_TRUE(sshd) << sshd.error().what();
  auto tmux = startBrenvikDrawn(*sshd, {.logPath = log, .width = 180});
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(tmux->sendKeys({"3"}));
  auto week = tmux->waitForWithoutError("TOTAL: 8 req", 30s);
  EXPECT_TRUE(week) << week.error().what();
  EXPECT_TRUE(quit(*tmux)) << tmux->capture();
}

// A log that is not there yet: LIVE waits for it, 1 DAY says why it has
// nothing, and once the file exists the tab's key loads it.
TEST(HistoryFaults, ALogThatIsNotThereYetSaysSoUntilItIsMade) {
  TempDir dir("brenvik-e2e-nolog-");
  HostTmpFiles jobFiles(dir.path());
  const std::string log = dir.file("access.log");
  auto sshd = SSHServer::start();
  ASSERT_TRUE(sshd) << sshd.error().what();
  auto tmux = startBrenvikDrawn(*sshd, {.logPath = log, .width = 160});
  ASSERT_TRUE(tmux) << tmux.error().what();
  auto waiting = tmux->waitFor("waiting for " + log + " to appear", 30s);
  EXPECT_TRUE(waiting) << waiting.error().what();

  ASSERT_TRUE(tmux->sendKeys({"2"}));
  auto missing = tmux->waitFor("ERROR: cannot read " + log + ": No such file or directory", 30s);
  ASSERT_TRUE(missing) << missing.error().what();
  EXPECT_EQ(missing->find("No log entries found"), std::string::npos) << *missing;

  const double now = static_cast<double>(std::time(nullptr));
  ASSERT_TRUE(writeFile(log, lines(4, now - 300, "a.test")));
  ASSERT_TRUE(tmux->sendKeys({"2"}));
  auto loaded = tmux->waitForWithoutError("TOTAL: 4 req", 30s);
  EXPECT_TRUE(loaded) << loaded.error().what();
  // LIVE stops waiting once the file is there.
  ASSERT_TRUE(tmux->sendKeys({"1"}));
  auto found = tmux->waitForGone("to appear", 30s);
  EXPECT_TRUE(found) << found.error().what();
  EXPECT_TRUE(quit(*tmux)) << tmux->capture();
}

// A host whose history job answers with a report no honest job writes:
// negative counts, durations past any clock, times before 1970 and after
// 9999, and names holding escape sequences and bidi controls. The tab draws
// only what passes the checks, and nothing of the names reaches the
// terminal as control.
TEST(HistoryFaults, AHostileReportDrawsNoNonsenseAndNoControls) {
  TempDir dir("brenvik-e2e-hostile-");
  HostTmpFiles jobFiles(dir.path());
  const std::int64_t now = std::time(nullptr);
  const std::int64_t hour = now / 3600 * 3600 - 3600;
  const std::string esc = "\x1b";
  const std::string rlo = "\u202E";
  // 38;5;201 is a colour the dashboard never draws; a title set by OSC 0
  // would show in the pane title.
  const std::string evilHost = "ev" + esc + "[38;5;201mil" + rlo + "gnp";
  const std::string evilURI = "/x" + esc + "]0;PWNED" + "\x07" + "y";
  std::string report = "BUCKETS\n";
  report += fmt::format("{} 10 10000 6 0 3 1 0.5\n", hour);
  report += fmt::format("{} -50 100 -50 0 0 0 0.1\n", hour);        // negative counts
  report += fmt::format("{} 5 -10000000 5 0 0 0 0.1\n", hour);      // negative bytes
  report += fmt::format("{} 2 2000 2 0 0 0 1e308\n", hour - 3600);  // huge duration
  report += fmt::format("{} 1 1000 1 0 0 0 nan\n", hour - 7200);    // not a number
  report += fmt::format("{} 1 1000 1 0 0 0 inf\n", hour - 7200);    // infinite
  report += "-2208988800 7 7000 7 0 0 0 0.1\n";                     // 1900
  report += "999999999999 7 7000 7 0 0 0 0.1\n";                    // past 9999
  report += fmt::format("{} 1 1000 5 0 0 0 0.1\n", hour - 3600);    // classes past requests
  report += "HOSTS\n";
  report += fmt::format("{} 6 {}\n{} 4 ok.test\n{} -3 neg.test\n", hour, evilHost, hour, hour);
  report += "IPS\n";
  report += fmt::format("{} 10 192.0.2.7{}\n", hour, rlo);
  report += "ERRORS\n";
  report += fmt::format("{}.5\t500\tGET\t{}\t{}\t192.0.2.7\n", hour + 60, evilURI, evilHost);
  report += fmt::format("{}\t-404\tGET\t/neg\tneg.test\t192.0.2.7\n", hour + 61);
  report += "-2208988800\t500\tGET\t/old\told.test\t192.0.2.7\n";
  report += "999999999999\t503\tGET\t/future\tfuture.test\t192.0.2.7\n";
  report += "DONE\n";
  const std::string reportFile = dir.file("report");
  ASSERT_TRUE(writeFile(reportFile, report));

  auto sshd = startJobAnsweringServer(dir, reportFile);
  ASSERT_TRUE(sshd) << sshd.error().what();
  const std::string log = dir.file("access.log");
  ASSERT_TRUE(writeFile(log, ""));
  auto tmux = startBrenvikDrawn(*sshd, {.logPath = log, .width = 160});
  ASSERT_TRUE(tmux) << tmux.error().what();

  // The same checks for every tab that draws the report.
  auto checkScreen = [&](const std::string& tab) {
    SCOPED_TRACE(tab);
    const std::string raw = tmux->capture(true);
    const std::string plain = tmux->capture();
    EXPECT_EQ(raw.find(esc + "[38;5;201m"), std::string::npos) << raw;
    EXPECT_EQ(plain.find(rlo), std::string::npos) << plain;
    EXPECT_EQ(raw.find(rlo), std::string::npos) << raw;
    EXPECT_EQ(tmux->paneFormat("#{pane_title}").find("PWNED"), std::string::npos);
    // No negative figure (a minus sign before a digit that is not part of a date).
    EXPECT_FALSE(std::regex_search(plain, std::regex(R"((^|[^0-9A-Za-z])-[0-9])"))) << plain;
    EXPECT_FALSE(std::regex_search(plain, std::regex(R"(\b(inf|nan|INF|NAN|Inf|NaN)\b)"))) << plain;
    for (const char* year : {"1900", "1899", "1969"}) EXPECT_EQ(plain.find(year), std::string::npos) << plain;
    EXPECT_FALSE(std::regex_search(plain, std::regex(R"(\d{5}-\d\d-\d\d)"))) << plain;
  };

  ASSERT_TRUE(tmux->sendKeys({"2"}));
  auto day = tmux->waitFor(
      [](const std::string& s) {
        return s.find("TOTAL: 14 req") != std::string::npos && s.find("ok.test") != std::string::npos;
      },
      30s);
  ASSERT_TRUE(day) << day.error().what();
  // Only the 0.5 s of the first row counts: 0.5 s / 14 requests.
  EXPECT_NE(day->find("Avg resp : 35.7ms"), std::string::npos) << *day;
  // The names are drawn, their controls made harmless.
  EXPECT_NE(day->find("ev?[38;5;201mil?gnp"), std::string::npos) << *day;
  EXPECT_EQ(day->find("neg.test"), std::string::npos) << *day;
  checkScreen("1 DAY");

  ASSERT_TRUE(tmux->sendKeys({"4"}));
  auto errors = tmux->waitFor("1 entries", 30s);
  ASSERT_TRUE(errors) << errors.error().what();
  EXPECT_NE(errors->find("/x?]0;PWNED?y"), std::string::npos) << *errors;
  EXPECT_EQ(errors->find("/neg"), std::string::npos) << *errors;
  EXPECT_EQ(errors->find("/old"), std::string::npos) << *errors;
  EXPECT_EQ(errors->find("/future"), std::string::npos) << *errors;
  checkScreen("ERRORS");
  EXPECT_TRUE(quit(*tmux)) << tmux->capture();
}

// A host whose job answers with a gzip stream that is damaged, then one cut
// short: the tab shows the error, never a picture of the part that
// inflated; the same report whole draws.
TEST(HistoryFaults, ADamagedCompressedReportIsAnErrorNotAPicture) {
  TempDir dir("brenvik-e2e-badgzip-");
  HostTmpFiles jobFiles(dir.path());
  const std::int64_t hour = std::time(nullptr) / 3600 * 3600 - 3600;
  std::string report = "BUCKETS\n";
  // Enough rows that the stream has a middle to damage.
  for (int h = 0; h < 20; ++h) report += fmt::format("{} 10 10000 6 0 3 1 0.5\n", hour - h * 3600);
  report += fmt::format("HOSTS\n{} 200 ok.test\nIPS\nERRORS\nDONE\n", hour);
  const std::string good = dir.file("good.gz");
  ASSERT_TRUE(writeGzip(dir, good, report));
  const std::string stream = readFile(good);
  ASSERT_GT(stream.size(), 40u);
  const std::string reportFile = dir.file("report");

  auto sshd = startJobAnsweringServer(dir, reportFile);
  ASSERT_TRUE(sshd) << sshd.error().what();
  const std::string log = dir.file("access.log");
  ASSERT_TRUE(writeFile(log, ""));
  auto tmux = startBrenvikDrawn(*sshd, {.logPath = log, .width = 160});
  ASSERT_TRUE(tmux) << tmux.error().what();

  std::string damaged = stream;
  damaged[damaged.size() / 2] ^= 0x55;
  struct Case {
    const char* key;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"2", damaged, "ERROR: history report: the compressed report is damaged"},
      {"3", stream.substr(0, stream.size() - 4), "ERROR: history report: the compressed report is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ASSERT_TRUE(writeFile(reportFile, c.bytes));
    ASSERT_TRUE(tmux->sendKeys({c.key}));
    auto shown = tmux->waitFor(c.error, 30s);
    ASSERT_TRUE(shown) << shown.error().what();
    EXPECT_EQ(shown->find("TOTAL:"), std::string::npos) << *shown;
    EXPECT_EQ(shown->find("ok.test"), std::string::npos) << *shown;
  }
  ASSERT_TRUE(writeFile(reportFile, stream));
  ASSERT_TRUE(tmux->sendKeys({"2"}));
  auto day = tmux->waitForWithoutError("TOTAL: 200 req", 30s);
  EXPECT_TRUE(day) << day.error().what();
  EXPECT_TRUE(quit(*tmux)) << tmux->capture();
}

}  // namespace
}  // namespace brenvik::e2e
