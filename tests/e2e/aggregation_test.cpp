// The aggregation job against a real sshd: logs written and rotated by a
// real Caddy, the script run under every awk through the SSH connection, and
// the result rules of loadAggregatedHistory.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <thread>

#include "../host/aggregation_fixture.h"
#include "connected_test.h"
#include "harness/harness.h"
#include "host/aggregation_job.h"
#include "host/aggregation_script.h"
#include "parser/aggregate.h"
#include "ssh/client.h"
#include "ssh_env.h"

namespace brenvik::e2e {
namespace {

namespace fs = std::filesystem;

class AggregationE2e : public ConnectedTest {
 protected:
  void SetUp() override {
    ConnectedTest::SetUp();
    if (HasFatalFailure()) return;
    logDir_ = server_->dir().file("logs");
    fs::create_directory(logDir_);
    log_ = logDir_ + "/access.log";
  }

  void TearDown() override {
    ConnectedTest::TearDown();
    removeCaches();
  }

  // Every cache the job can have made for this test's logs.
  void removeCaches() {
    if (logDir_.empty()) return;
    std::error_code ec;
    fs::remove_all(aggtest::liveCache(log_), ec);
    for (const auto& e : fs::directory_iterator(logDir_, ec)) {
      fs::remove(aggtest::rotatedCache(e.path().string()), ec);
    }
  }

  std::string logDir_;
  std::string log_;
};

std::int64_t sum(const parser::AggregatedHistory& h, std::int64_t parser::AggregatedBucket::*field) {
  std::int64_t n = 0;
  for (const auto& b : h.buckets) n += b.*field;
  return n;
}

TEST_F(AggregationE2e, CaddyLogsGiveTheSameCountUnderEveryAwk) {
  auto caddy = CaddyServer::start({.logPath = log_, .rollSize = "1MiB", .rollKeep = 10});
  ASSERT_TRUE(caddy) << caddy.error().what();
  ASSERT_TRUE(caddy->request("a.test", "/ok", 5000));
  ASSERT_TRUE(caddy->request("b.test", "/missing", 700));
  ASSERT_TRUE(caddy->request("c.test", "/fail", 300));

  // Wait for Caddy's rotated files to be compressed (no plain rotated file
  // left) and for every line to be written.
  std::set<std::string> files;
  std::string all;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    files.clear();
    bool plainRotated = false;
    for (const auto& e : fs::directory_iterator(logDir_)) {
      files.insert(e.path().string());
      const std::string n = e.path().filename().string();
      plainRotated |= n != "access.log" && n.ends_with(".log");
    }
    all = aggtest::runShell("cd '" + logDir_ + "' && zcat -f * 2>/dev/null");
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = all.find("\"msg\":\"handled request\"", at)) != std::string::npos; ++at) {
      ++lines;
    }
    if ((!plainRotated && lines == 6000) || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(files.size(), 3u) << "Caddy rotated fewer than twice";
  for (const auto& f : files) {
    if (!f.ends_with("/access.log")) {
      EXPECT_TRUE(f.ends_with(".log.gz")) << f;
    }
  }

  const auto exact = exactDurations(all);
  ASSERT_TRUE(exact) << exact.error().what();
  ASSERT_EQ(exact->requests, 6000);
  ASSERT_TRUE(exact->p99Of5xx);

  std::string reference;
  for (const char* awk : {"awk", "mawk", "gawk", "busybox awk"}) {
    SCOPED_TRACE(awk);
    if (!aggtest::hasAwk(awk)) continue;
    removeCaches();
    const auto run = client_->runCommand(host::buildAggregationScript(log_, 8, awk));
    EXPECT_FALSE(run.error) << run.error->what();
    // The host has gzip: the report comes compressed.
    EXPECT_TRUE(host::isGzip(run.output));
    const std::string text = aggtest::decoded(run.output);
    if (reference.empty()) reference = text;
    EXPECT_EQ(text, reference);
    auto h = parser::parseAggregatedOutput(text);
    ASSERT_TRUE(h) << h.error().what();
    EXPECT_EQ(h->totalRequests, 6000);
    EXPECT_EQ(h->topHosts["a.test"], 5000);
    EXPECT_EQ(h->topHosts["b.test"], 700);
    EXPECT_EQ(h->topHosts["c.test"], 300);
    EXPECT_EQ(sum(*h, &parser::AggregatedBucket::requests), 6000);
    EXPECT_EQ(sum(*h, &parser::AggregatedBucket::status2xx), 5000);
    EXPECT_EQ(sum(*h, &parser::AggregatedBucket::status4xx), 700);
    EXPECT_EQ(sum(*h, &parser::AggregatedBucket::status5xx), 300);
    EXPECT_EQ(h->topIPs["127.0.0.1"], 6000);
    // The job's duration buckets give the exact percentiles of the same
    // requests within the histogram's 1%.
    EXPECT_EQ(h->durations.count(), 6000);
    EXPECT_EQ(h->durations5xx.count(), 300);
    const std::pair<double, double> figures[] = {{h->durations.percentileMs(0.5), exact->p50},
                                                 {h->durations.percentileMs(0.9), exact->p90},
                                                 {h->durations.percentileMs(0.99), exact->p99},
                                                 {h->durations.maxMs(), exact->max},
                                                 {h->durations5xx.percentileMs(0.99), *exact->p99Of5xx}};
    for (const auto& [got, want] : figures)
      EXPECT_LE(std::abs(got - want), want * 0.01) << got << " " << want;
  }

  // The job itself, once building the caches and once reading them, and
  // once more after new requests.
  for (int pass = 0; pass < 2; ++pass) {
    auto h = host::loadAggregatedHistory(*client_, log_, 8);
    ASSERT_TRUE(h) << h.error().what();
    EXPECT_EQ(h->totalRequests, 6000);
    EXPECT_FALSE(h->errors.empty());
  }
  EXPECT_TRUE(fs::exists(aggtest::liveCache(log_)));
  const std::size_t before = caddy->logLines();
  ASSERT_TRUE(caddy->request("a.test", "/missing", 10));
  ASSERT_TRUE(caddy->waitForLogLines(before + 10, 60s));
  auto grown = host::loadAggregatedHistory(*client_, log_, 2);
  ASSERT_TRUE(grown) << grown.error().what();
  EXPECT_EQ(grown->totalRequests, 6010);
  EXPECT_EQ(grown->topHosts["a.test"], 5010);
}

// A step that fails on the host is the result, with the file and the
// cause; the reports printed before it do not count, and the failed file
// is not cached.
TEST_F(AggregationE2e, FailedStepsAreTheResult) {
  auto missing = host::loadAggregatedHistory(*client_, logDir_ + "/nothing.log", 2);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what(), "cannot read " + logDir_ + "/nothing.log: No such file or directory");

  fs::create_directory(logDir_ + "/dir.log");
  auto directory = host::loadAggregatedHistory(*client_, logDir_ + "/dir.log", 2);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().what(), "cannot read " + logDir_ + "/dir.log: Is a directory");

  // The live log is fine and printed first; a rotation is not gzip data.
  aggtest::writeFile(log_, aggtest::linesOf({{.ts = aggtest::tsAt(0)}, {.ts = aggtest::tsAt(1)}}));
  const std::string rotated = logDir_ + "/access-2026-12-19T10-00-00.000.log.gz";
  aggtest::writeFile(rotated, "not gzip\n");
  ASSERT_EQ(std::system(("touch -d '1 minute ago' '" + rotated + "'").c_str()), 0);
  auto corrupt = host::loadAggregatedHistory(*client_, log_, 2);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().what().rfind("cannot read " + rotated + ": ", 0), 0u) << corrupt.error().what();
  EXPECT_FALSE(fs::exists(aggtest::rotatedCache(rotated)));

  // Made good, the same files load; a directory where the live log's cache
  // would go only means the live log is not cached.
  ASSERT_EQ(std::system(("printf '%s' '" + aggtest::linesOf({{.ts = aggtest::tsAt(5), .status = 404}}) +
                         "' | gzip > '" + rotated + "'")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("touch -d '1 minute ago' '" + rotated + "'").c_str()), 0);
  fs::remove(aggtest::liveCache(log_));  // made by the run above: the live log itself was fine
  fs::create_directory(aggtest::liveCache(log_));
  for (int pass = 0; pass < 2; ++pass) {
    auto good = host::loadAggregatedHistory(*client_, log_, 2);
    ASSERT_TRUE(good) << good.error().what();
    EXPECT_EQ(good->totalRequests, 3);
    ASSERT_EQ(good->errors.size(), 1u);
    EXPECT_EQ(good->errors[0].status, 404);
  }
  EXPECT_TRUE(fs::is_directory(aggtest::liveCache(log_)));
  EXPECT_TRUE(fs::is_regular_file(aggtest::rotatedCache(rotated)));
}

// A second account on the same host and log, through sshd: both load the
// log with caches of their own; a log the second cannot read is its error,
// and a cache directory another user planted for it is passed over.
TEST_F(AggregationE2e, SecondAccountOnTheSameLog) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a user";
  aggtest::TestUser user;
  ASSERT_TRUE(user.made());
  const std::string name = ::getpwuid(static_cast<uid_t>(user.uid()))->pw_name;
  auto s = SSHServer::start({.extraConfig = {"AllowUsers " + name}});
  ASSERT_TRUE(s) << s.error().what();
  // The account reads the server's authorized keys as itself.
  ::chmod(s->dir().path().c_str(), 0711);
  ::chmod(s->dir().file("authorized_keys").c_str(), 0644);
  ClientEnv env(s->home(), std::nullopt);
  auto other = ssh::connect(name + "@127.0.0.1", s->port(), {.files = {s->clientKey().privatePath}});
  ASSERT_TRUE(other) << other.error().what() << s->log();

  TempDir logs("brenvik-e2e-second-");
  ::chmod(logs.path().c_str(), 0755);
  const std::string log = logs.file("access.log");
  aggtest::writeFile(log, aggtest::linesOf({{.ts = aggtest::tsAt(0)},
                                            {.ts = aggtest::tsAt(1), .status = 404},
                                            {.ts = aggtest::tsAt(2)}}));
  ::chmod(log.c_str(), 0644);
  // A directory of root's, open to all, where the account's caches go.
  const std::string planted = host::cacheDirectory(user.uid());
  fs::create_directory(planted);
  ::chmod(planted.c_str(), 0777);
  const std::string fakeCache = planted + "/" + host::deriveAggregationPaths(log, 1).cacheName;
  aggtest::writeFile(fakeCache, "BUCKETS\n0 777 0 0 0 0 0 0\nHOSTS\nIPS\nERRORS\n");

  for (int pass = 0; pass < 2; ++pass) {
    for (ssh::Client* client : {client_.get(), other->get()}) {
      auto h = host::loadAggregatedHistory(*client, log, 2);
      ASSERT_TRUE(h) << h.error().what();
      EXPECT_EQ(h->totalRequests, 3);
      EXPECT_EQ(h->errors.size(), 1u);
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(planted), {}), 1);  // nothing written there
  fs::remove_all(planted);
  auto own = host::loadAggregatedHistory(**other, log, 2);
  ASSERT_TRUE(own) << own.error().what();
  EXPECT_TRUE(fs::is_regular_file(planted + "/" + host::deriveAggregationPaths(log, 1).cacheName));

  ::chmod(log.c_str(), 0600);
  auto denied = host::loadAggregatedHistory(**other, log, 2);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().what(), "cannot read " + log + ": Permission denied");
  auto mine = host::loadAggregatedHistory(*client_, log, 2);
  ASSERT_TRUE(mine) << mine.error().what();
  (*other)->close();
  std::error_code ec;
  fs::remove(aggtest::liveCache(log), ec);
}

}  // namespace
}  // namespace brenvik::e2e
