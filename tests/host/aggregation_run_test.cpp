// The aggregation script run for real on local fixture logs, under each
// shell and each awk a host may have.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "aggregation_fixture.h"
#include "host/aggregation_script.h"
#include "parser/aggregate.h"
#include "parser/duration_histogram.h"
#include "parser/log_entry.h"

namespace brenvik::host {
namespace {

using aggtest::Req;

// One row per host: the shell that runs the script and the awk it calls.
class AggregationRun : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {
 protected:
  void SetUp() override {
    if (!aggtest::hasShell(shell())) GTEST_SKIP() << shell() << " not installed";
    if (!aggtest::hasAwk(awk())) GTEST_SKIP() << awk() << " not installed";
    live_ = dir_.path("access.log");
    cache_ = aggtest::liveCache(live_);
    dir_.owned = {cache_};
  }

  static const char* shell() { return std::get<0>(GetParam()); }
  static const char* awk() { return std::get<1>(GetParam()); }

  std::string run(int days = 8, const std::optional<HostChoice>& choice = std::nullopt) {
    if (choice) dir_.owned.push_back(aggtest::choiceCache(live_, *choice));
    aggtest::writeFile(dir_.path("script.sh"), buildAggregationScript(live_, days, awk(), choice));
    return aggtest::decoded(aggtest::runScript(shell(), dir_.path("script.sh")));
  }
  // A report without the live cache's first line (which names the file).
  static std::string report(const std::string& out) {
    return out.rfind("# ", 0) == 0 ? out.substr(out.find('\n') + 1) : out;
  }

  // A file beside the live log whose cache the test owns.
  std::string rotated(const std::string& name) {
    const std::string p = dir_.path(name);
    dir_.owned.push_back(aggtest::rotatedCache(p));
    return p;
  }

  // The marker of a cache that covers the live log's first `bytes` bytes.
  std::string markerOf(std::size_t bytes) const {
    return std::to_string(inodeOf(live_)) + " " + std::to_string(bytes) + "\n";
  }
  std::string wholeLog() const { return markerOf(std::filesystem::file_size(live_)); }

  static std::int64_t inodeOf(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return static_cast<std::int64_t>(st.st_ino);
  }

  // The live cache's first line past "# " ("inode offset": the bytes it
  // covers) with its line feed.
  std::string marker() const {
    const std::string c = aggtest::readFile(cache_);
    return c.rfind("# ", 0) == 0 ? c.substr(2, c.find('\n') + 1 - 2) : "";
  }
  // Replaces the live cache's first line.
  void setMarker(const std::string& line) {
    const std::string c = aggtest::readFile(cache_);
    aggtest::writeFile(cache_, "# " + line + c.substr(c.find('\n')));
  }

  aggtest::LogDir dir_;
  std::string live_;
  std::string cache_;
};

std::vector<Req> sample(std::int64_t base, int n) {
  std::vector<Req> v;
  const char* hosts[] = {"a.test", "b.test", "c.test:8082"};
  const int statuses[] = {200, 204, 301, 304, 404, 500, 101};
  for (int i = 0; i < n; ++i) {
    Req r{.ts = aggtest::tsAt(base + i * 601, i % 2 ? ".9755144" : ".000001"),
          .status = statuses[i % 7],
          .size = 1000 + i,
          .host = hosts[i % 3],
          .ip = "10.0.0." + std::to_string(i % 5),
          .method = i % 4 ? "GET" : "POST",
          .uri = "/p/" + std::to_string(i) + "?q=%22x%22"};
    v.push_back(r);
  }
  return v;
}

TEST_P(AggregationRun, MatchesAnIndependentCountAndCachesEveryFile) {
  std::vector<Req> liveReqs = sample(7200, 12);
  liveReqs.push_back({.ts = aggtest::tsAt(7300), .status = std::nullopt, .size = 5});  // no status
  const std::vector<Req> plainReqs = sample(0, 9);
  const std::vector<Req> gzReqs = sample(-86400, 15);
  const std::vector<Req> oldReqs = sample(-30 * 86400, 4);

  const std::string noise =
      "{\"level\":\"info\",\"ts\":1766260001.5,\"msg\":\"tls handshake\"}\n"
      "{\"level\":\"info\",\"msg\":\"handled request\",\"status\":200}\n";
  aggtest::writeFile(live_, aggtest::linesOf(liveReqs) + noise);
  const std::string plain = rotated("access.log.1");
  aggtest::writeFile(plain, aggtest::linesOf(plainReqs));
  const std::string gz = rotated("access-2026-12-19T10-00-00.000.log.gz");
  aggtest::writeFile(dir_.path("access-2026-12-19T10-00-00.000.log"), aggtest::linesOf(gzReqs));
  ASSERT_EQ(std::system(("gzip '" + dir_.path("access-2026-12-19T10-00-00.000.log") + "'").c_str()), 0);
  // Rotated files are older than the caches made of them (busybox sh's
  // "test -nt" compares whole seconds).
  ASSERT_EQ(std::system(("touch -d '2 minutes ago' '" + plain + "' '" + gz + "'").c_str()), 0);
  const std::string old = rotated("access.log.5");
  aggtest::writeFile(old, aggtest::linesOf(oldReqs));
  ASSERT_EQ(std::system(("touch -d '12 days ago' '" + old + "'").c_str()), 0);

  std::vector<Req> all = gzReqs;
  all.insert(all.end(), liveReqs.begin(), liveReqs.end());
  all.insert(all.end(), plainReqs.begin(), plainReqs.end());
  const aggtest::Summary want = aggtest::expectedOf(all);

  const std::string first = run();
  const aggtest::Summary got = aggtest::readReports(first);
  EXPECT_EQ(got.reports, 3);
  EXPECT_EQ(got.hours, want.hours);
  EXPECT_EQ(got.latency, want.latency);
  EXPECT_EQ(got.hosts, want.hosts);
  EXPECT_EQ(got.ips, want.ips);
  std::vector<std::string> gotErrors = got.errors, wantErrors = want.errors;
  std::sort(gotErrors.begin(), gotErrors.end());
  std::sort(wantErrors.begin(), wantErrors.end());
  EXPECT_EQ(gotErrors, wantErrors);
  EXPECT_EQ(got.requests, want.requests);
  EXPECT_EQ(got.bytes, want.bytes);
  EXPECT_NEAR(got.duration, want.duration, 1e-4);
  // The status-less line is a request of its hour and of no class.
  const aggtest::HourCount& h = got.hours.at((1766260000 + 7300) / 3600 * 3600);
  EXPECT_GT(h.requests, h.s2 + h.s3 + h.s4 + h.s5);

  EXPECT_EQ(marker(), wholeLog());
  EXPECT_TRUE(std::filesystem::exists(cache_));
  EXPECT_TRUE(std::filesystem::exists(aggtest::rotatedCache(plain)));
  EXPECT_TRUE(std::filesystem::exists(aggtest::rotatedCache(gz)));
  EXPECT_FALSE(std::filesystem::exists(aggtest::rotatedCache(old)));

  // Unchanged files: the same text again, taken from the caches (a planted
  // cache shows through).
  EXPECT_EQ(run(), first);
  const std::string fake = "BUCKETS\n0 777 0 0 0 0 0 0\nHOSTS\nIPS\nERRORS\n";
  aggtest::writeFile(cache_, "# " + marker() + aggtest::gzipped(fake));
  aggtest::writeFile(aggtest::rotatedCache(plain), aggtest::gzipped(fake));
  const aggtest::Summary cached = aggtest::readReports(run());
  EXPECT_EQ(cached.requests, 777 + 777 + static_cast<std::int64_t>(gzReqs.size()));
}

TEST_P(AggregationRun, GrownLiveLogAddsAReportOverTheNewLines) {
  aggtest::writeFile(live_, aggtest::linesOf(sample(0, 20)));
  const std::string first = run();
  const std::string markerBefore = marker();
  const std::vector<Req> added = sample(50000, 10);
  aggtest::appendFile(live_, aggtest::linesOf(added));

  const std::string second = run();
  const std::string reports = first.substr(0, first.size() - std::string_view("DONE\n").size());
  ASSERT_EQ(second.substr(0, reports.size()), reports);
  const aggtest::Summary tail = aggtest::readReports(second.substr(reports.size()));
  const aggtest::Summary want = aggtest::expectedOf(added);
  EXPECT_EQ(tail.reports, 1);
  EXPECT_EQ(tail.requests, 10);
  EXPECT_EQ(tail.hours, want.hours);
  EXPECT_EQ(tail.errors, want.errors);
  EXPECT_EQ(marker(), markerBefore);
}

// A new part as large as the cached one joins the cache as a report of its
// own: the next reload reads on from its end, and every line still counts
// once.
TEST_P(AggregationRun, LargeGrowthJoinsTheCache) {
  const std::vector<Req> first = sample(0, 3), grown = sample(50000, 5), last = sample(90000, 2);
  aggtest::writeFile(live_, aggtest::linesOf(first));
  run();
  aggtest::appendFile(live_, aggtest::linesOf(grown));
  const std::string second = run();
  EXPECT_EQ(marker(), wholeLog());
  std::vector<Req> all = first;
  all.insert(all.end(), grown.begin(), grown.end());
  EXPECT_EQ(second, aggtest::cacheText(cache_) + "DONE\n");
  EXPECT_EQ(aggtest::readReports(second).hours, aggtest::expectedOf(all).hours);
  EXPECT_EQ(run(), second);

  const std::string markerBefore = marker();
  aggtest::appendFile(live_, aggtest::linesOf(last));
  const aggtest::Summary got = aggtest::readReports(run());
  all.insert(all.end(), last.begin(), last.end());
  EXPECT_EQ(got.reports, 3);
  EXPECT_EQ(got.requests, 10);
  EXPECT_EQ(got.hours, aggtest::expectedOf(all).hours);
  EXPECT_EQ(marker(), markerBefore);
}

// The live log's joined cache goes to the live log's cache name, not to the
// cache of the rotation listed last: every line still counts once in the
// runs after it.
TEST_P(AggregationRun, JoinedCacheLeavesTheRotationsCachesAlone) {
  const std::vector<Req> first = sample(0, 3), grown = sample(50000, 5), older = sample(-86400, 4);
  aggtest::writeFile(live_, aggtest::linesOf(first));
  const std::string plain = rotated("access.log.1");
  aggtest::writeFile(plain, aggtest::linesOf(older));
  ASSERT_EQ(std::system(("touch -d '2 minutes ago' '" + plain + "'").c_str()), 0);
  EXPECT_EQ(aggtest::readReports(run()).requests, 7);
  const std::string rotationCache = aggtest::readFile(aggtest::rotatedCache(plain));
  aggtest::appendFile(live_, aggtest::linesOf(grown));
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(aggtest::readReports(run()).requests, 12);
    EXPECT_EQ(aggtest::readFile(aggtest::rotatedCache(plain)), rotationCache);
    EXPECT_EQ(marker(), wholeLog());
  }
}

// The cache covers exactly the whole lines of the bytes the marker counts: a
// line still being written when the cache is built, and still unfinished at
// the next run, is counted once, after it is complete. Its unfinished part
// is looked for in the last bytes of the log first, then in more of them
// (a line longer than that look).
TEST_P(AggregationRun, LineBeingWrittenIsCountedOnce) {
  const std::string whole = aggtest::linesOf(sample(0, 5));
  for (const std::size_t uriLength : {std::size_t{8}, std::size_t{200000}}) {
    SCOPED_TRACE(uriLength);
    std::filesystem::remove(cache_);
    const std::string last = aggtest::caddyLine(
        {.ts = aggtest::tsAt(9000), .status = 500, .uri = "/" + std::string(uriLength - 1, 'u')});
    const std::size_t cut = last.find("\"status\"");
    aggtest::writeFile(live_, whole + last.substr(0, cut));
    EXPECT_EQ(aggtest::readReports(run()).requests, 5);
    EXPECT_EQ(marker(), markerOf(whole.size()));
    aggtest::appendFile(live_, last.substr(cut, 4));
    EXPECT_EQ(aggtest::readReports(run()).requests, 5);
    aggtest::appendFile(live_, last.substr(cut + 4));
    const aggtest::Summary got = aggtest::readReports(run());
    EXPECT_EQ(got.requests, 6);
    EXPECT_EQ(got.hours.at((1766260000 + 9000) / 3600 * 3600).s5, 1);
    // The long line, larger than the cached part, joined the cache.
    EXPECT_EQ(marker(), markerOf(whole.size() + (last.size() >= whole.size() ? last.size() : 0)));
    EXPECT_EQ(aggtest::readReports(run()).requests, 6);
  }
}

// The marker is data: one whose offset is not a plain decimal number (shell
// syntax, or a leading zero that shell arithmetic reads as octal) makes the
// cache unusable and runs nothing.
TEST_P(AggregationRun, OddMarkerIsRebuiltNotEvaluated) {
  aggtest::writeFile(live_, aggtest::linesOf(sample(0, 12)));
  run();
  const std::string pwned = dir_.path("pwned");
  for (const std::string& second : {"x[$(touch " + pwned + ")]", std::string("010"), std::string("08")}) {
    setMarker(std::to_string(inodeOf(live_)) + " " + second);
    EXPECT_EQ(aggtest::readReports(run()).requests, 12) << second;
    EXPECT_FALSE(std::filesystem::exists(pwned));
    EXPECT_EQ(marker(), wholeLog());
  }
}

TEST_P(AggregationRun, RotatedOrTruncatedLiveLogIsRebuilt) {
  aggtest::writeFile(live_, aggtest::linesOf(sample(0, 20)));
  run();
  // Rotation: a new file (new inode) under the same name, longer than the
  // part the cache covers.
  const std::vector<Req> fresh = sample(90000, 30);
  aggtest::writeFile(dir_.path("next"), aggtest::linesOf(fresh));
  std::filesystem::rename(dir_.path("next"), live_);
  aggtest::Summary got = aggtest::readReports(run());
  EXPECT_EQ(got.reports, 1);
  EXPECT_EQ(got.requests, 30);
  EXPECT_EQ(marker(), wholeLog());

  // Truncation: same inode, fewer bytes than the marker says.
  const std::vector<Req> shorter = sample(120000, 3);
  aggtest::writeFile(live_, aggtest::linesOf(shorter));
  got = aggtest::readReports(run());
  EXPECT_EQ(got.reports, 1);
  EXPECT_EQ(got.requests, 3);
  EXPECT_EQ(got.hours, aggtest::expectedOf(shorter).hours);
  EXPECT_EQ(marker(), wholeLog());
}

// A cache of the format before this one (its offset counted lines) is
// neither read nor replaced: the cache name's version keeps it apart.
TEST_P(AggregationRun, CacheOfAnOlderVersionIsNotRead) {
  aggtest::writeFile(live_, aggtest::linesOf(sample(0, 12)));
  std::string older = cache_;
  const std::string version(kCacheVersion);
  older.replace(older.rfind("/" + version + "-") + 1, version.size(), "v2");
  ASSERT_NE(older, cache_);
  dir_.owned.push_back(older);
  const std::string planted =
      "# " + std::to_string(inodeOf(live_)) + " 2\nBUCKETS\n0 777 0 0 0 0 0 0\nHOSTS\nIPS\nERRORS\n";
  aggtest::writeFile(older, planted);
  const aggtest::Summary got = aggtest::readReports(run());
  EXPECT_EQ(got.reports, 1);
  EXPECT_EQ(got.requests, 12);
  EXPECT_EQ(aggtest::readFile(older), planted);
  EXPECT_EQ(marker(), wholeLog());
}

// Each run sweeps, in one find: caches unused for 8 days, the files older
// versions of the job left in /tmp, and the temporary directories of runs
// killed an hour ago; newer ones stay.
TEST_P(AggregationRun, SweepsStaleFilesOnly) {
  aggtest::writeFile(live_, aggtest::linesOf(sample(0, 3)));
  run();
  const std::string tag =
      std::to_string(::getpid()) + "_" + aggtest::wordsName(shell()) + aggtest::wordsName(awk());
  struct Entry {
    std::string path;
    const char* age;  // for touch -d
    bool directory, stays;
  };
  const std::string cacheDir = aggtest::cacheDir();
  const Entry entries[] = {
      {cacheDir + "/sweep-stale-" + tag, "10 days ago", false, false},
      {cacheDir + "/sweep-fresh-" + tag, "7 days ago", false, true},
      {"/tmp/brenvik_sweep_stale_" + tag, "10 days ago", false, false},
      {"/tmp/brenvik-job.sweep_stale_" + tag, "2 hours ago", true, false},
      {"/tmp/brenvik-job.sweep_fresh_" + tag, "10 minutes ago", true, true},
  };
  for (const Entry& e : entries) {
    if (e.directory) {
      std::filesystem::create_directory(e.path);
      aggtest::writeFile(e.path + "/report", "x");
    } else {
      aggtest::writeFile(e.path, "x");
    }
    ASSERT_EQ(std::system(("touch -d '" + std::string(e.age) + "' '" + e.path + "'").c_str()), 0);
  }
  EXPECT_EQ(aggtest::readReports(run()).requests, 3);
  for (const Entry& e : entries) {
    EXPECT_EQ(std::filesystem::exists(e.path), e.stays) << e.path;
    std::filesystem::remove_all(e.path);
  }
  EXPECT_TRUE(std::filesystem::exists(cache_));
}

// Errors: the last 100. Rankings: the 20 largest counts of each hour, ties
// to the smaller name, never more than the hour's requests.
TEST_P(AggregationRun, KeepsTheLast100ErrorsAndTop20OfEachHour) {
  std::vector<Req> reqs;
  for (int i = 0; i < 101; ++i) {
    reqs.push_back(
        {.ts = aggtest::tsAt(i), .status = 404, .ip = "192.0.2.0", .uri = "/e" + std::to_string(i)});
  }
  // In the next hour address k is seen 30 - k times, and 192.0.2.99 as often
  // as the 20th (k = 19): the tie goes to "192.0.2.19".
  for (int k = 0; k < 22; ++k) {
    for (int n = 0; n < 30 - k; ++n) {
      reqs.push_back({.ts = aggtest::tsAt(3600 + n), .ip = "192.0.2." + std::to_string(k)});
    }
  }
  for (int n = 0; n < 11; ++n) reqs.push_back({.ts = aggtest::tsAt(3600 + n), .ip = "192.0.2.99"});
  aggtest::writeFile(live_, aggtest::linesOf(reqs));
  const aggtest::Summary got = aggtest::readReports(run());
  ASSERT_EQ(got.errors.size(), 100u);
  EXPECT_NE(got.errors.front().find("\t/e1\t"), std::string::npos) << got.errors.front();
  EXPECT_NE(got.errors.back().find("\t/e100\t"), std::string::npos) << got.errors.back();
  ASSERT_EQ(got.ipsByHour.size(), 2u);
  const auto& second = got.ipsByHour.rbegin()->second;
  EXPECT_EQ(second.size(), 20u);
  EXPECT_EQ(second.at("192.0.2.0"), 30);
  EXPECT_EQ(second.at("192.0.2.19"), 11);
  EXPECT_EQ(second.count("192.0.2.99"), 0u);
  EXPECT_EQ(second.count("192.0.2.20"), 0u);
  EXPECT_EQ(got.ipsByHour.begin()->second, (aggtest::Counts{{"192.0.2.0", 101}}));
  for (const auto& [hour, counts] : got.ipsByHour) {
    std::int64_t sum = 0;
    for (const auto& [name, n] : counts) sum += n;
    EXPECT_LE(sum, got.hours.at(hour).requests);
  }
}

TEST_P(AggregationRun, PrintsLargeNumbersAndTimesInPlainDecimal) {
  std::vector<Req> reqs;
  for (int i = 0; i < 4; ++i) {
    reqs.push_back({.ts = "1766260000.123456", .status = 503, .size = 3000000000LL});
  }
  // The size field is read from 15 characters: the largest size it can hold.
  reqs.push_back({.ts = "1766260000", .status = 400, .size = 900719925474000LL});
  reqs.push_back({.ts = "1.7662600005e9", .status = 401});
  reqs.push_back({.ts = "1766260000.9999999999", .status = 402, .duration = "2147483648"});
  aggtest::writeFile(live_, aggtest::linesOf(reqs));
  const std::string out = run();
  EXPECT_NE(out.find("\n1766257200 7 900731925474000 0 0 3 4 2.14748e+09 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n1766260000.123456\t503\t"), std::string::npos) << out;
  EXPECT_NE(out.find("\n1766260000\t400\t"), std::string::npos) << out;
  EXPECT_NE(out.find("\n1766260000.5\t401\t"), std::string::npos) << out;
  EXPECT_NE(out.find("\n1766260000.999999999\t402\t"), std::string::npos) << out;
  EXPECT_EQ(out.find("e+0"), out.find("e+09 0\n"));  // the duration is the only exponent
}

TEST_P(AggregationRun, TextValuesLongEmptyOrUnterminated) {
  const std::string longHost(100, 'h');
  const std::string longURI = "/" + std::string(300, 'u');
  std::string text =
      aggtest::linesOf({{.ts = aggtest::tsAt(0), .status = 404, .host = longHost, .uri = longURI},
                        {.ts = aggtest::tsAt(1), .host = ""}});
  text += "{\"msg\":\"handled request\",\"ts\":1766260002.5,\"status\":500,\"host\":\"cut\n";
  aggtest::writeFile(live_, text);
  const std::string out = run();
  const aggtest::Summary got = aggtest::readReports(out);
  EXPECT_EQ(got.hosts.at(longHost), 1);
  EXPECT_EQ(got.hosts.at("?"), 1);
  EXPECT_NE(out.find("\n1766257200 1 \n"), std::string::npos) << out;  // the empty host
  ASSERT_EQ(got.errors.size(), 2u);
  EXPECT_EQ(got.errors[0], aggtest::tsAt(0) + "\t404\tGET\t" + longURI + "\t" + longHost + "\t127.0.0.1");
  EXPECT_EQ(got.errors[1], "1766260002.5\t500\t?\t?\t?\t?");
}

TEST_P(AggregationRun, EmptyInputGivesAFullReport) {
  aggtest::writeFile(live_, "{\"msg\":\"something else\"}\n");
  EXPECT_EQ(run(), "# " + wholeLog() + "BUCKETS\nHOSTS\nIPS\nLATENCY\nPATHS\nERRORPATHS\nERRORS\nDONE\n");
}

const char* const kPinned =
    "BUCKETS\n"
    "1766264400 2 2001 2 0 0 0 0.001 0\n"
    "1766268000 3 3009 0 2 1 0 0.0015 0\n"
    "HOSTS\n"
    "1766264400 1 a.test\n"
    "= 1 b.test\n"
    "1766268000 1 a.test\n"
    "= 1 b.test\n"
    "= 1 c.test:8082\n"
    "IPS\n"
    "1766264400 1 10.0.0.0\n"
    "= 1 10.0.0.1\n"
    "1766268000 1 10.0.0.2\n"
    "= 1 10.0.0.3\n"
    "= 1 10.0.0.4\n"
    "LATENCY\n"
    "1766264400 314:2\n"
    "1766268000 314:3\n"
    "PATHS\n"
    "1766264400 1 /p/0\n"
    "= 1 /p/1\n"
    "1766268000 1 /p/2\n"
    "= 1 /p/3\n"
    "= 1 /p/4\n"
    "ERRORPATHS\n"
    "1766268000 1 /p/4\n"
    "ERRORS\n"
    "1766269604.000001\t404\tPOST\t/p/4?q=%22x%22\tb.test\t10.0.0.4\n"
    "BUCKETS\n"
    "1766170800 2 2001 2 0 0 0 0.001 0\n"
    "1766174400 4 4014 0 2 1 1 0.002 0\n"
    "HOSTS\n"
    "1766170800 1 a.test\n"
    "= 1 b.test\n"
    "1766174400 2 c.test:8082\n"
    "= 1 a.test\n"
    "= 1 b.test\n"
    "IPS\n"
    "1766170800 1 10.0.0.0\n"
    "= 1 10.0.0.1\n"
    "1766174400 1 10.0.0.0\n"
    "= 1 10.0.0.2\n"
    "= 1 10.0.0.3\n"
    "= 1 10.0.0.4\n"
    "LATENCY\n"
    "1766170800 314:2\n"
    "1766174400 314:4/1\n"
    "PATHS\n"
    "1766170800 1 /p/0\n"
    "= 1 /p/1\n"
    "1766174400 1 /p/2\n"
    "= 1 /p/3\n"
    "= 1 /p/4\n"
    "= 1 /p/5\n"
    "ERRORPATHS\n"
    "1766174400 1 /p/4\n"
    "= 1 /p/5\n"
    "ERRORS\n"
    "1766176004.000001\t404\tPOST\t/p/4?q=%22x%22\tb.test\t10.0.0.4\n"
    "1766176605.9755144\t500\tGET\t/p/5?q=%22x%22\tc.test:8082\t10.0.0.0\n"
    "BUCKETS\n"
    "1766257200 2 2001 2 0 0 0 0.001 0\n"
    "1766260800 2 2005 0 2 0 0 0.001 0\n"
    "HOSTS\n"
    "1766257200 1 a.test\n"
    "= 1 b.test\n"
    "1766260800 1 a.test\n"
    "= 1 c.test:8082\n"
    "IPS\n"
    "1766257200 1 10.0.0.0\n"
    "= 1 10.0.0.1\n"
    "1766260800 1 10.0.0.2\n"
    "= 1 10.0.0.3\n"
    "LATENCY\n"
    "1766257200 314:2\n"
    "1766260800 314:2\n"
    "PATHS\n"
    "1766257200 1 /p/0\n"
    "= 1 /p/1\n"
    "1766260800 1 /p/2\n"
    "= 1 /p/3\n"
    "ERRORPATHS\n"
    "ERRORS\n"
    "DONE\n";

// A small set as a host keeps it (the live log, a numbered rotation and a
// compressed dated one) gives exactly these bytes: one report per file, in
// the order of their names.
TEST_P(AggregationRun, FixtureSetGivesThePinnedReports) {
  aggtest::writeFile(live_, aggtest::linesOf(sample(7200, 5)));
  aggtest::writeFile(rotated("access.log.1"), aggtest::linesOf(sample(0, 4)));
  rotated("access-2026-12-19T10-00-00.000.log.gz");
  aggtest::writeFile(dir_.path("access-2026-12-19T10-00-00.000.log"), aggtest::linesOf(sample(-86400, 6)));
  ASSERT_EQ(std::system(("gzip '" + dir_.path("access-2026-12-19T10-00-00.000.log") + "'").c_str()), 0);
  const std::string out = run();
  EXPECT_EQ(out.substr(out.find('\n') + 1), kPinned);  // after the live cache's count line
}

std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The rankings of a period, cut by the reader at the period's first hour,
// are exactly what Python's own JSON decoder counts in the same hours; and
// every host reads as the live decoder reads it, escapes included.
TEST_P(AggregationRun, PeriodRankingsMatchAnIndependentCount) {
  if (std::system("python3 -c pass 2>/dev/null") != 0) GTEST_SKIP() << "python3 not installed";
  const char* hosts[] = {"a.test",
                         "caf\\u00e9.test",
                         "emoji\\ud83d\\ude00.test",
                         "q\\\"uote\\\\.test",
                         "tab\\tand\\nline.test",
                         "esc\\u001b]0;title\\u0007.test",
                         "sl\\/ash.test"};
  std::vector<Req> reqs;
  for (int i = 0; i < 300; ++i) {
    reqs.push_back({.ts = aggtest::tsAt(i * 397, ".25"),
                    .host = hosts[(i * 7 + i / 50) % 7],
                    .ip = "203.0.113." + std::to_string((i * 13) % 17)});
  }
  reqs.push_back({.ts = aggtest::tsAt(40000), .host = "lone\\ud800.test"});
  aggtest::writeFile(live_, aggtest::linesOf(reqs));

  auto parsed = parser::parseAggregatedOutput(run());
  ASSERT_TRUE(parsed) << parsed.error().what();
  const std::int64_t cutoff = 1766260000 + 12 * 3600 + 1;  // inside an hour: the next one is first
  parsed->filterSince(cutoff);

  const std::string count =
      "import json, math, sys\n"
      "hosts, ips, total = {}, {}, 0\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    r = json.loads(line)\n"
      "    if r.get('msg') != 'handled request' or math.floor(r['ts'] / 3600) * 3600 < int(sys.argv[2]): "
      "continue\n"
      "    q = r['request']\n"
      "    hosts[q['host']] = hosts.get(q['host'], 0) + 1\n"
      "    ips[q['remote_ip']] = ips.get(q['remote_ip'], 0) + 1\n"
      "    total += 1\n"
      "print('T', total)\n"
      "for k, v in hosts.items(): print('H', k.encode('utf-8', 'replace').hex(), v)\n"
      "for k, v in ips.items(): print('I', k.encode().hex(), v)\n";
  aggtest::writeFile(dir_.path("count.py"), count);
  const std::int64_t firstHour = (cutoff + 3599) / 3600 * 3600;
  std::map<std::string, std::int64_t> wantHosts, wantIPs;
  std::int64_t wantTotal = -1;
  for (const std::string& line : aggtest::splitLines(aggtest::runShell(
           "python3 '" + dir_.path("count.py") + "' '" + live_ + "' " + std::to_string(firstHour)))) {
    std::istringstream f(line);
    std::string kind, name;
    std::int64_t n = 0;
    f >> kind;
    if (kind == "T") {
      f >> wantTotal;
      continue;
    }
    f >> name >> n;
    (kind == "H" ? wantHosts : wantIPs)[fromHex(name)] = n;
  }
  ASSERT_GT(wantTotal, 0);
  EXPECT_EQ(parsed->totalRequests, wantTotal);
  std::map<std::string, std::int64_t> gotHosts(parsed->topHosts.begin(), parsed->topHosts.end());
  std::map<std::string, std::int64_t> gotIPs(parsed->topIPs.begin(), parsed->topIPs.end());
  // Python keeps a lone surrogate where the live decoder (and the job) put U+FFFD.
  gotHosts.erase("lone\xEF\xBF\xBD.test");
  wantHosts.erase("lone?.test");
  EXPECT_EQ(gotHosts, wantHosts);
  EXPECT_EQ(gotIPs, wantIPs);

  // The live decoder reads every host of the log as a name of the report.
  const auto all = parser::parseAggregatedOutput(run());
  ASSERT_TRUE(all);
  for (const Req& r : reqs) {
    const auto entry = parser::parseLine(aggtest::caddyLine(r));
    ASSERT_TRUE(entry) << r.host;
    EXPECT_TRUE(all->topHosts.contains(entry->request.host)) << r.host;
  }
}

// A busy hour names only its 20 largest: the panel can then come up short
// of a name's count, but no ranking exceeds the period's total.
TEST_P(AggregationRun, BoundedRankingsNeverExceedTheTotal) {
  std::vector<Req> reqs;
  for (int i = 0; i < 600; ++i) {
    reqs.push_back({.ts = aggtest::tsAt(3600 + (i / 200) * 3600 + i),
                    .host = "h" + std::to_string(i % 45) + ".test",
                    .ip = "198.51.100." + std::to_string(i % 90)});
  }
  // Late lines of an earlier hour, after the others: counted in full.
  for (int i = 0; i < 30; ++i)
    reqs.push_back({.ts = aggtest::tsAt(i), .host = "late" + std::to_string(i % 25)});
  aggtest::writeFile(live_, aggtest::linesOf(reqs));
  auto parsed = parser::parseAggregatedOutput(run());
  ASSERT_TRUE(parsed) << parsed.error().what();
  ASSERT_EQ(parsed->hostsByHour.size(), 4u);
  EXPECT_EQ(parsed->hostsByHour.begin()->second.size(), 25u);
  EXPECT_EQ(parsed->hostsByHour.begin()->second.at("late0"), 2);
  for (const auto* byHour : {&parsed->hostsByHour, &parsed->ipsByHour}) {
    for (auto it = std::next(byHour->begin()); it != byHour->end(); ++it) EXPECT_EQ(it->second.size(), 20u);
  }
  for (const auto* ranking : {&parsed->topHosts, &parsed->topIPs}) {
    std::int64_t sum = 0;
    for (const auto& [name, n] : *ranking) sum += n;
    EXPECT_LE(sum, parsed->totalRequests);
    EXPECT_GT(sum, 0);
  }
  EXPECT_EQ(parsed->totalRequests, 630);
}

// An hour's ranking looks only at the names seen twice or more when there
// are at least as many of them as it lists; one with fewer must still take
// the names seen once (ties to the smaller name). Each hour of the table
// has `repeated` paths and addresses seen twice and `once` seen once, whose
// names sort before them; the error paths are the hour's 4xx lines.
TEST_P(AggregationRun, RankingsTakeNamesSeenOnceOnlyWhenTheListHasRoom) {
  struct Hour {
    int repeated, once, status;
  };
  const Hour table[] = {{19, 30, 200}, {20, 30, 200}, {21, 30, 200}, {9, 15, 404},
                        {10, 15, 404}, {11, 15, 404}, {0, 25, 200},  {25, 0, 200}};
  std::vector<Req> reqs;
  for (int h = 0; h < int(std::size(table)); ++h) {
    const Hour& t = table[h];
    int s = 0;
    const auto add = [&](const std::string& uri, const std::string& ip) {
      reqs.push_back({.ts = aggtest::tsAt(h * 3600 + s++),
                      .status = t.status,
                      .ip = ip,
                      .uri = uri + "?n=" + std::to_string(s)});
    };
    for (int i = 0; i < t.repeated; ++i) {
      for (int twice = 0; twice < 2; ++twice) add(fmt::format("/r{:02}", i), fmt::format("192.0.2.{}", i));
    }
    for (int i = 0; i < t.once; ++i) add(fmt::format("/a{:02}", i), fmt::format("10.0.0.{}", i));
  }
  // The independent count: each hour's names by count, then by name.
  parser::HourlyCounts wantPaths, wantErrorPaths;
  std::map<std::int64_t, aggtest::Counts> wantIPs;
  std::map<std::int64_t, std::map<std::string, std::int64_t>> paths, errorPaths, ips;
  for (const Req& r : reqs) {
    const std::int64_t hour = std::stoll(r.ts) / 3600 * 3600;
    const std::string path = r.uri.substr(0, r.uri.find('?'));
    ++paths[hour][path];
    ++ips[hour][r.ip];
    if (r.status.value_or(0) >= 400) ++errorPaths[hour][path];
  }
  const auto top = [](const std::map<std::string, std::int64_t>& counts, std::size_t n, auto& into) {
    std::vector<std::pair<std::string, std::int64_t>> v(counts.begin(), counts.end());
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < v.size() && i < n; ++i) into[v[i].first] += v[i].second;
  };
  for (const auto& [hour, counts] : paths) top(counts, 20, wantPaths[hour]);
  for (const auto& [hour, counts] : errorPaths) top(counts, 10, wantErrorPaths[hour]);
  for (const auto& [hour, counts] : ips) top(counts, 20, wantIPs[hour]);
  aggtest::writeFile(live_, aggtest::linesOf(reqs));

  const std::string out = run();
  auto parsed = parser::parseAggregatedOutput(out);
  ASSERT_TRUE(parsed) << parsed.error().what();
  EXPECT_EQ(parsed->pathsByHour, wantPaths);
  EXPECT_EQ(parsed->errorPathsByHour, wantErrorPaths);
  EXPECT_EQ(aggtest::readReports(out).ipsByHour, wantIPs);
  // The hour of 19 paths seen twice lists the smallest name seen once too.
  EXPECT_EQ(parsed->pathsByHour.begin()->second.at("/a00"), 1);
}

// Durations at the bounds of the duration buckets and just either side, as
// Caddy writes them (fixed notation, shortest digits), land in the bucket
// the dashboard computes, under every awk; one line per hour, so that each
// LATENCY row is one duration.
TEST_P(AggregationRun, DurationBucketsAgreeWithTheDashboardAtTheBounds) {
  using parser::DurationHistogram;
  const auto text = [](double seconds) {
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed).ptr;
    return std::string(buf, end);
  };
  std::vector<Req> reqs;
  const auto add = [&](std::string duration, int status = 200) {
    reqs.push_back({.ts = aggtest::tsAt(3600 * std::int64_t(reqs.size())),
                    .status = status,
                    .duration = std::move(duration)});
  };
  for (const int i : {2, 3, 4, 51, 348, 700, 1000, 1110, 1111, DurationHistogram::kLastIndex}) {
    SCOPED_TRACE(i);
    const double edge = DurationHistogram::lowerBoundMicros(i) / 1e6;
    const double below = edge * (1 - 1e-15), above = edge * (1 + 1e-15);
    EXPECT_EQ(DurationHistogram::indexOf(std::stod(text(below))), i - 1);
    EXPECT_EQ(DurationHistogram::indexOf(std::stod(text(above))), i);
    add(text(below));
    add(text(edge), 503);
    add(text(above));
  }
  // Where the dashboard's shortcut changes step (a power of two and a 64th
  // of an octave of microseconds) and either side.
  for (const double us : {2.0, 1024.0 * (1 + 37 / 64.0), 1048576.0, 2147483648.0 * (1 + 63 / 64.0)}) {
    SCOPED_TRACE(us);
    for (const double seconds : {us / 1e6 * (1 - 1e-15), us / 1e6, us / 1e6 * (1 + 1e-15)})
      add(text(seconds));
  }
  for (const char* d : {"0", "-0.5", "0.000000999999", "0.000001", "0.0000010000000001", "7200", "1e-3"})
    add(d, 500);
  aggtest::writeFile(live_, aggtest::linesOf(reqs));
  const aggtest::Summary got = aggtest::readReports(run());
  const aggtest::Summary want = aggtest::expectedOf(reqs);
  EXPECT_EQ(got.latency, want.latency);
  EXPECT_EQ(got.latency.size(), reqs.size());
}

// client_ip, where a line has a non-empty one, is the address ranked and
// shown with the errors, as on LIVE; the BUCKETS rows count those lines.
TEST_P(AggregationRun, ClientIPBeforeRemoteIP) {
  std::vector<Req> reqs;
  for (int i = 0; i < 40; ++i) {
    reqs.push_back({.ts = aggtest::tsAt(i * 300),
                    .status = i % 8 ? 200 : 502,
                    .ip = "10.0.0.1",
                    .clientIP = i % 4 ? "203.0.113." + std::to_string(i % 3) : ""});
  }
  std::string text = aggtest::linesOf(reqs);
  // An empty client_ip counts as none.
  Req empty{.ts = aggtest::tsAt(40 * 300), .ip = "10.0.0.2"};
  std::string emptyLine = aggtest::caddyLine(empty);
  emptyLine.replace(emptyLine.find("\"remote_port\""), 0, "\"client_ip\":\"\",");
  text += emptyLine;
  reqs.push_back(empty);
  aggtest::writeFile(live_, text);

  const std::string out = run();
  const aggtest::Summary got = aggtest::readReports(out);
  const aggtest::Summary want = aggtest::expectedOf(reqs);
  EXPECT_EQ(got.hours, want.hours);
  EXPECT_EQ(got.ips, want.ips);
  EXPECT_EQ(got.errors, want.errors);
  EXPECT_EQ(got.ips.at("10.0.0.1"), 10);
  auto parsed = parser::parseAggregatedOutput(out);
  ASSERT_TRUE(parsed) << parsed.error().what();
  EXPECT_EQ(parsed->toStats().clientIPRequests, 30);
  EXPECT_EQ(parsed->toStats().totalRequests, 41);
  // The live decoder ranks the same addresses.
  parser::Stats live;
  for (const std::string& line : aggtest::splitLines(text)) live.add(*parser::parseLine(line));
  const std::map<std::string, std::int64_t> liveIPs(live.topIPs.begin(), live.topIPs.end());
  EXPECT_EQ(liveIPs, got.ips);
  EXPECT_EQ(live.clientIPRequests, 30);
}

// Paths per hour and error paths are exactly what Python's own JSON decoder
// counts: the path cut at "?" and "#" (escaped ones too) and at 256 bytes
// on a character, ranked with ties to the smaller name.
TEST_P(AggregationRun, PathsMatchAnIndependentCount) {
  if (std::system("python3 -c pass 2>/dev/null") != 0) GTEST_SKIP() << "python3 not installed";
  const std::string longPath = "/" + std::string(254, 'x') + "\\u00e9tail";  // é across byte 256
  const char* odd[] = {"/caf\\u00e9", "/a\\u003fb?x=1", "/frag#top", "/q?x#y", "/sl\\/ash", "/"};
  std::vector<Req> reqs;
  std::uint32_t seed = 7;
  const auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int hour = 0; hour < 3; ++hour) {
    for (int i = 0; i < 400; ++i) {
      // Path k with weight about k (the odd ones and the long one among the
      // heaviest), so the 20 largest are few ties apart.
      const std::uint32_t k = static_cast<std::uint32_t>(std::sqrt(double(next(900))));
      std::string uri =
          k >= 23 && k < 29 ? odd[k - 23] : "/p" + std::to_string(k) + "?n=" + std::to_string(i);
      if (k == 29) uri = longPath;
      const std::uint32_t h = next(26) * next(26) / 25;
      reqs.push_back({.ts = aggtest::tsAt(hour * 3600 + i * 8),
                      .status = next(9) == 0 ? 404 : (next(13) == 0 ? 502 : 200),
                      .size = std::int64_t(next(5000)),
                      .host = "h" + std::to_string(h) + ".test",
                      .ip = "192.0.2." + std::to_string(next(12)),
                      .uri = uri});
    }
  }
  // Late lines of the first hour, after the others: an hour of their own.
  for (int i = 0; i < 7; ++i)
    reqs.push_back({.ts = aggtest::tsAt(100 + i), .host = "late.test", .uri = "/late"});
  aggtest::writeFile(live_, aggtest::linesOf(reqs));

  const std::string count = R"(import json, sys
from collections import Counter, defaultdict
def path(u):
    p = u.split('?')[0].split('#')[0].encode('utf-8')
    if len(p) > 256:
        e = 256
        while e > 0 and (p[e] & 0xC0) == 0x80: e -= 1
        p = p[:e]
    return p
def top(c, n): return sorted(c.items(), key=lambda kv: (-kv[1], kv[0]))[:n]
hours = defaultdict(list)
for line in open(sys.argv[1], encoding='utf-8'):
    r = json.loads(line)
    hours[int(r['ts'] // 3600 * 3600)].append(r)
for hour, rs in sorted(hours.items()):
    # The late lines come after the others: a second count of their hour.
    runs, cur, last = [], [], None
    for r in rs:
        late = r['request']['host'] == 'late.test'
        if cur and late != last: runs.append(cur); cur = []
        cur.append(r); last = late
    runs.append(cur)
    for run in runs:
        paths = Counter(path(r['request']['uri']) for r in run)
        errs = Counter(path(r['request']['uri']) for r in run if r['status'] >= 400)
        for p, n in top(paths, 20): print('P', hour, n, p.hex())
        for p, n in top(errs, 10): print('E', hour, n, p.hex())
)";
  aggtest::writeFile(dir_.path("count.py"), count);
  parser::HourlyCounts wantPaths, wantErrorPaths;
  for (const std::string& line :
       aggtest::splitLines(aggtest::runShell("python3 '" + dir_.path("count.py") + "' '" + live_ + "'"))) {
    std::istringstream f(line);
    std::string kind, a;
    std::int64_t hour = 0, n = 0;
    f >> kind >> hour;
    f >> n >> a;
    (kind == "P" ? wantPaths : wantErrorPaths)[hour][fromHex(a)] += n;
  }
  ASSERT_GE(wantPaths.size(), 3u);

  const std::string out = run();
  // The late lines' durations are in their hour's buckets too.
  EXPECT_EQ(aggtest::readReports(out).latency, aggtest::expectedOf(reqs).latency);
  auto parsed = parser::parseAggregatedOutput(out);
  ASSERT_TRUE(parsed) << parsed.error().what();
  EXPECT_EQ(parsed->pathsByHour, wantPaths);
  EXPECT_EQ(parsed->errorPathsByHour, wantErrorPaths);
  EXPECT_TRUE(parsed->pathsByHour.begin()->second.contains("/" + std::string(254, 'x')));
  EXPECT_TRUE(parsed->pathsByHour.begin()->second.contains("/a"));
}

// The job looks for each field from where the one before it was found, in
// Caddy's order; a line that holds its fields in another order reads the
// same.
TEST_P(AggregationRun, FieldsInAnotherOrderReadTheSame) {
  std::vector<Req> reqs;
  for (int i = 0; i < 12; ++i) {
    reqs.push_back({.ts = aggtest::tsAt(i * 900),
                    .status = i % 3 ? 200 : 503,
                    .size = 100 + i,
                    .host = "h" + std::to_string(i % 2) + ".test",
                    .ip = "10.1.0." + std::to_string(i % 4),
                    .uri = "/o/" + std::to_string(i % 5) + "?x",
                    .duration = "0.0" + std::to_string(i + 1)});
  }
  aggtest::writeFile(live_, aggtest::linesOf(reqs));
  const std::string canonical = run();
  std::string moved;
  for (const Req& r : reqs) {
    moved += "{\"status\":" + std::to_string(*r.status) + ",\"size\":" + std::to_string(r.size) +
             ",\"duration\":" + r.duration + ",\"level\":\"info\",\"ts\":" + r.ts +
             ",\"msg\":\"handled request\",\"request\":{\"uri\":\"" + r.uri + "\",\"host\":\"" + r.host +
             "\",\"method\":\"GET\",\"remote_ip\":\"" + r.ip + "\"}}\n";
  }
  aggtest::writeFile(live_, moved);
  std::filesystem::remove(cache_);
  const aggtest::Summary got = aggtest::readReports(run()), want = aggtest::readReports(canonical);
  EXPECT_EQ(got.hours, want.hours);
  EXPECT_EQ(got.hostsByHour, want.hostsByHour);
  EXPECT_EQ(got.ipsByHour, want.ipsByHour);
  EXPECT_EQ(got.latency, want.latency);
  EXPECT_EQ(got.errors.size(), want.errors.size());
  auto a = parser::parseAggregatedOutput(canonical), b = parser::parseAggregatedOutput(run());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->pathsByHour, a->pathsByHour);
  // A host's report finds its host field as well.
  std::filesystem::remove(cache_);
  const std::string movedOne = run(8, HostChoice{"h1.test", false});
  aggtest::writeFile(live_, aggtest::linesOf(reqs));
  std::filesystem::remove(aggtest::choiceCache(live_, HostChoice{"h1.test", false}));
  EXPECT_EQ(report(movedOne), report(run(8, HostChoice{"h1.test", false})));
  EXPECT_EQ(aggtest::readReports(movedOne).requests, 6);
}

// A host's report, or a prefix's, is the report of a log of its lines
// alone: Python's JSON decoder picks the lines whose decoded host is the
// choice (or starts with it), the job reads them unfiltered beside, and the
// two reports are the same bytes. The hosts hold what a log may: escapes,
// non-ASCII text, quotes, "$(...)", backlashes, a leading "-"; none of it
// runs, and every choice has caches of its own, which a reload carries on
// from after new lines.
TEST_P(AggregationRun, ChoiceReportIsTheJobOverItsLinesAlone) {
  if (std::system("python3 -c pass 2>/dev/null") != 0) GTEST_SKIP() << "python3 not installed";
  const std::string planted = dir_.path("ran");
  struct Host {
    std::string json;     // as the log writes it
    std::string decoded;  // as the live decoder reads it
  };
  const std::vector<Host> hosts = {
      {"h1.test", "h1.test"},
      {"h10.test", "h10.test"},
      {"h2.test", "h2.test"},
      {"caf\\u00e9.test", "caf\xc3\xa9.test"},
      {"\\u001b]0;x\\u0007ev\\\"il",
       "\x1b]0;x\x07"
       "ev\"il"},
      {"$(touch " + planted + ")'q'", "$(touch " + planted + ")'q'"},
      {"a\\\\b\\nc\\td", "a\\b\nc\td"},
      {"a\\\\", "a\\"},
      {"-v x=1 \\u0000z", std::string("-v x=1 \0z", 9)},
      {"`id`;rm -rf x", "`id`;rm -rf x"},
  };
  std::vector<Req> reqs;
  for (int i = 0; i < 300; ++i) {
    const int hour = i < 280 ? i / 70 : 0;  // the last 20 are late lines of the first hour
    reqs.push_back({.ts = aggtest::tsAt(hour * 3600 + (i * 37) % 3600),
                    .status = i % 7 == 0 ? 404 : (i % 11 == 0 ? 503 : 200),
                    .size = 100 + i,
                    .host = hosts[(i * 7 + i / 13) % hosts.size()].json,
                    .ip = "192.0.2." + std::to_string(i % 9),
                    .uri = "/r/" + std::to_string(i % 17) + "?n=" + std::to_string(i),
                    .duration = "0.00" + std::to_string(1 + i % 97)});
  }
  // One line of h2.test two hours ahead: the lines of the other hosts after
  // it are late lines of the whole log, but not of a log of their own.
  reqs.insert(reqs.begin() + 100, Req{.ts = aggtest::tsAt(3 * 3600 + 5), .host = "h2.test", .uri = "/ahead"});
  const std::string text = aggtest::linesOf(reqs);
  aggtest::writeFile(live_, text);
  aggtest::writeFile(dir_.path("pick.py"), R"(import json, sys
mode, want = sys.argv[1], bytes.fromhex(sys.argv[2]).decode('utf-8')
with open(sys.argv[3], encoding='utf-8') as f, open(sys.argv[4], 'w', encoding='utf-8') as out:
    for line in f:
        h = json.loads(line)['request']['host']
        if h == want or (mode == 'p' and h.startswith(want)): out.write(line)
)");
  const auto hex = [](const std::string& t) {
    std::string out;
    for (unsigned char c : t) out += fmt::format("{:02x}", c);
    return out;
  };
  aggtest::LogDir alone;  // the picked lines, as a log of their own
  const std::string picked = alone.path("access.log");
  alone.owned.push_back(aggtest::liveCache(picked));
  const auto aloneReport = [&]() {
    alone.owned.push_back(aggtest::liveCache(picked));
    std::filesystem::remove(aggtest::liveCache(picked));
    aggtest::writeFile(alone.path("script.sh"), buildAggregationScript(picked, 8, awk()));
    return report(aggtest::decoded(aggtest::runScript(shell(), alone.path("script.sh"))));
  };
  const auto pick = [&](const HostChoice& c) {
    aggtest::runShell("python3 '" + dir_.path("pick.py") + "' " + (c.prefix ? "p '" : "h '") + hex(c.text) +
                      "' '" + live_ + "' '" + picked + "'");
    return aloneReport();
  };

  std::vector<HostChoice> cases;
  for (const Host& h : hosts) cases.push_back({h.decoded, false});
  cases.push_back({"h1", true});   // h1.test and h10.test
  cases.push_back({"a\\", true});  // a\b... and a\, not a newline
  cases.push_back({"", true});     // every host
  cases.push_back({"nobody", false});
  std::map<std::string, std::string> reports;
  for (const HostChoice& c : cases) {
    SCOPED_TRACE(hex(c.text) + (c.prefix ? " prefix" : ""));
    const std::string want = pick(c);
    EXPECT_EQ(report(run(8, c)), want);
    if (c.text != "nobody") {
      EXPECT_GT(aggtest::readReports(want).requests, 0);
    }
    // The cached report is the same, and the choice's cache is its own.
    EXPECT_EQ(report(run(8, c)), want);
    EXPECT_TRUE(std::filesystem::exists(aggtest::choiceCache(live_, c)));
    reports[aggtest::choiceCache(live_, c)] = want;
  }
  EXPECT_EQ(reports.size(), cases.size());
  EXPECT_FALSE(std::filesystem::exists(planted));
  // Every host's report is the whole log's.
  EXPECT_EQ(reports[aggtest::choiceCache(live_, {"", true})], report(run()));

  // New lines of two hosts: a reload of a choice counts its own, on top of
  // its cache.
  std::vector<Req> more;
  for (int i = 0; i < 30; ++i) {
    more.push_back({.ts = aggtest::tsAt(4 * 3600 + i), .host = hosts[i % 3].json, .uri = "/new"});
  }
  aggtest::appendFile(live_, aggtest::linesOf(more));
  for (const HostChoice& c : {HostChoice{"h1.test", false}, HostChoice{"h1", true}}) {
    const aggtest::Summary got = aggtest::readReports(run(8, c));
    const aggtest::Summary want = aggtest::readReports(pick(c));
    EXPECT_EQ(got.requests, want.requests);
    EXPECT_EQ(got.hours, want.hours);
    EXPECT_EQ(got.hosts, want.hosts);
    EXPECT_EQ(got.latency, want.latency);
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, AggregationRun,
                         ::testing::Combine(::testing::ValuesIn(aggtest::kShells),
                                            ::testing::ValuesIn(aggtest::kAwks)),
                         [](const auto& info) {
                           return aggtest::wordsName(std::get<0>(info.param)) + "_" +
                                  aggtest::wordsName(std::get<1>(info.param));
                         });

// The same logs give byte-identical reports whichever shell runs the script
// and whichever awk runs the program: hosts with many names and tied address
// counts included.
TEST(AggregationHosts, PrintTheSameBytes) {
  aggtest::LogDir d;
  std::vector<Req> reqs;
  for (int i = 0; i < 400; ++i) {
    reqs.push_back({.ts = aggtest::tsAt(i * 97, i % 3 ? ".5" : ".0001234"),
                    .status = 200 + (i * 37) % 400,
                    .size = i * 12345,
                    .host = "h" + std::to_string(i % 41) + ".test",
                    .ip = "198.51.100." + std::to_string(i % 120),
                    .duration = "0.00" + std::to_string(i + 1)});
  }
  const std::string live = d.path("access.log");
  aggtest::writeFile(live, aggtest::linesOf(reqs));
  std::string reference;
  for (const char* shell : aggtest::kShells) {
    for (const char* awk : aggtest::kAwks) {
      if (!aggtest::hasShell(shell) || !aggtest::hasAwk(awk)) continue;
      std::filesystem::remove(aggtest::liveCache(live));
      aggtest::writeFile(d.path("script.sh"), buildAggregationScript(live, 2, awk));
      const std::string out = aggtest::decoded(aggtest::runScript(shell, d.path("script.sh")));
      if (reference.empty()) {
        reference = out;
        EXPECT_EQ(aggtest::readReports(out).requests, 400);
      } else {
        EXPECT_EQ(out, reference) << shell << ", " << awk;
      }
    }
  }
  d.owned = {aggtest::liveCache(live)};
}

}  // namespace
}  // namespace brenvik::host
