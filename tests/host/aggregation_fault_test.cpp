// The aggregation script where a step fails on the host, and in a /tmp
// shared with other accounts: failures made to happen (missing, unreadable,
// vanished and corrupt files, tools missing from PATH), a second real user,
// and caches planted by another user. Each runs under every shell and awk.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "aggregation_fixture.h"
#include "host/aggregation_script.h"
#include "host/report_text.h"
#include "parser/aggregate.h"

namespace brenvik::host {
namespace {

namespace fs = std::filesystem;
using aggtest::Req;

// The absolute path of a command's first word, then the rest: a run with a
// PATH of its own still finds the shell.
std::string resolved(const std::string& command) {
  const std::size_t space = command.find(' ');
  const std::string first = command.substr(0, space);
  std::string path = aggtest::runShell("command -v " + first);
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path + (space == std::string::npos ? "" : command.substr(space));
}

class AggregationFault : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {
 protected:
  void SetUp() override {
    if (!aggtest::hasShell(shell())) GTEST_SKIP() << shell() << " not installed";
    if (!aggtest::hasAwk(awk())) GTEST_SKIP() << awk() << " not installed";
    ::chmod(dir_.dir().c_str(), 0755);  // other accounts run the script too
    live_ = dir_.path("access.log");
    dir_.owned = {aggtest::liveCache(live_)};
  }

  static const char* shell() { return std::get<0>(GetParam()); }
  static const char* awk() { return std::get<1>(GetParam()); }

  // Runs the job; `prefix` goes before the shell (another user, a PATH).
  // Its output as it came, and as the client reads it.
  std::string rawRun(const std::string& prefix = "", const std::optional<HostChoice>& choice = std::nullopt) {
    aggtest::writeFile(dir_.path("script.sh"), buildAggregationScript(live_, 8, awk(), choice));
    ::chmod(dir_.path("script.sh").c_str(), 0644);
    return aggtest::runShell(prefix + resolved(shell()) + " '" + dir_.path("script.sh") + "' 2>/dev/null");
  }
  std::string run(const std::string& prefix = "") { return aggtest::decoded(rawRun(prefix)); }

  // A directory (`name` under the test's) of links to the tools the script
  // needs, leaving out some; "env PATH=<it> " is the prefix that runs with
  // it.
  std::string pathWithout(const std::vector<std::string>& left, const std::string& name = "bin") {
    const std::string bin = dir_.path(name);
    fs::create_directory(bin);
    for (const char* tool :
         {"find", "sort", "stat",  "wc",   "head", "tail", "cat",  "mv",      "rm",   "mktemp",
          "tr",   "id",   "mkdir", "zcat", "gzip", "mawk", "gawk", "busybox", "dash", "bash"}) {
      if (std::find(left.begin(), left.end(), tool) != left.end()) continue;
      const std::string target = resolved(tool);
      if (!target.empty()) fs::create_symlink(target, bin + "/" + tool);
    }
    return "env PATH=" + bin + " ";
  }

  std::string rotated(const std::string& name) {
    const std::string p = dir_.path(name);
    dir_.owned.push_back(aggtest::rotatedCache(p));
    return p;
  }

  static void backdate(const std::string& path) {
    ASSERT_EQ(std::system(("touch -d '2 minutes ago' '" + path + "'").c_str()), 0);
  }

  // A gzip file of the given requests beside the live log, older than the
  // caches made of it.
  std::string gzRotation(const std::vector<Req>& reqs) {
    const std::string gz = rotated("access-2026-12-19T10-00-00.000.log.gz");
    aggtest::writeFile(dir_.path("access-2026-12-19T10-00-00.000.log"), aggtest::linesOf(reqs));
    EXPECT_EQ(std::system(("gzip '" + dir_.path("access-2026-12-19T10-00-00.000.log") + "'").c_str()), 0);
    backdate(gz);
    return gz;
  }

  // The job failed with exactly this message: one record, no DONE, and the
  // reader reports it as the error.
  static void expectFailure(const std::string& out, const std::string& message) {
    const aggtest::Summary s = aggtest::readReports(out);
    EXPECT_FALSE(s.done) << out;
    ASSERT_EQ(s.failed.size(), 1u) << out;
    EXPECT_EQ(s.failed[0], message);
    auto parsed = parser::parseAggregatedOutput(out);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().what(), message);
  }

  aggtest::LogDir dir_;
  std::string live_;
};

std::vector<Req> sample(std::int64_t base, int n) {
  std::vector<Req> v;
  for (int i = 0; i < n; ++i) {
    v.push_back({.ts = aggtest::tsAt(base + i * 97),
                 .status = i % 3 ? 200 : 404,
                 .host = i % 2 ? "a.test" : "b.test",
                 .ip = "10.0.0." + std::to_string(i % 4)});
  }
  return v;
}

TEST_P(AggregationFault, MissingOrUnreadableLiveLog) {
  expectFailure(run(), "cannot read " + live_ + ": No such file or directory");
  fs::create_directory(live_);
  expectFailure(run(), "cannot read " + live_ + ": Is a directory");
  EXPECT_FALSE(fs::exists(aggtest::liveCache(live_)));
}

// The rotation is printed after the live log's report; the failure still
// makes the whole job fail, and the bad file is not cached.
TEST_P(AggregationFault, CorruptRotation) {
  aggtest::writeFile(live_, aggtest::linesOf(sample(0, 5)));
  const std::string gz = rotated("access-2026-12-19T10-00-00.000.log.gz");
  aggtest::writeFile(gz, "not gzip data\n");
  backdate(gz);
  const aggtest::Summary s = aggtest::readReports(run());
  EXPECT_FALSE(s.done);
  ASSERT_EQ(s.failed.size(), 1u);
  EXPECT_EQ(s.failed[0].rfind("cannot read " + gz + ": ", 0), 0u) << s.failed[0];
  EXPECT_GT(s.failed[0].size(), ("cannot read " + gz + ": ").size());
  EXPECT_FALSE(fs::exists(aggtest::rotatedCache(gz)));
}

// Without zcat the compressed rotation fails by name, and nothing of it is
// cached: once zcat is there, the next run counts it.
TEST_P(AggregationFault, MissingZcatIsReportedAndNotCached) {
  const std::vector<Req> liveReqs = sample(0, 5), gzReqs = sample(-86400, 7);
  aggtest::writeFile(live_, aggtest::linesOf(liveReqs));
  const std::string gz = gzRotation(gzReqs);
  expectFailure(run(pathWithout({"zcat", "gzip"})), "zcat not found on the host: cannot read rotated " + gz);
  EXPECT_FALSE(fs::exists(aggtest::plainTwin(aggtest::rotatedCache(gz))));
  EXPECT_FALSE(fs::exists(aggtest::rotatedCache(gz)));

  const aggtest::Summary s = aggtest::readReports(run());
  EXPECT_TRUE(s.done);
  EXPECT_TRUE(s.failed.empty());
  EXPECT_EQ(s.requests, 12);
  EXPECT_TRUE(fs::exists(aggtest::rotatedCache(gz)));
}

// A host with gzip (GNU's, or busybox's applet) caches every report as a
// gzip member and sends one gzip stream that reads as the same bytes as the
// plain output of a host without gzip, whose caches are plain text under
// names of their own: when the caches are made, when they are read, when
// the live log grows past what its cache covers (the new report joins the
// cache), and when that is read. A gzip that fails is no gzip.
TEST_P(AggregationFault, CompressedOutputReadsAsThePlainOne) {
  const std::vector<Req> liveReqs = sample(0, 80), gzReqs = sample(-86400, 60);
  const std::string liveText = aggtest::linesOf(liveReqs);
  const std::string gz = gzRotation(gzReqs);
  const std::string plainRotation = rotated("access.log.1");
  aggtest::writeFile(plainRotation, aggtest::linesOf(sample(-7200, 50)));
  backdate(plainRotation);
  const std::string liveCache = aggtest::liveCache(live_);
  const std::vector<std::string> caches = {liveCache, aggtest::rotatedCache(gz),
                                           aggtest::rotatedCache(plainRotation)};
  // Debian's zcat is a script that runs gzip: on these PATHs zcat is
  // busybox's applet (the name linked to busybox), and so is gzip where
  // it is busybox's.
  const auto hostPath = [&](const std::string& name, const char* gzip) {
    const std::string prefix = pathWithout({"gzip", "zcat"}, name);
    fs::create_symlink(resolved("busybox"), dir_.path(name + "/zcat"));
    if (gzip) fs::create_symlink(gzip, dir_.path(name + "/gzip"));
    return prefix;
  };
  aggtest::writeFile(dir_.path("fail.sh"), "#!/bin/sh\necho 'gzip: out of luck' >&2\nexit 1\n");
  ::chmod(dir_.path("fail.sh").c_str(), 0755);
  struct Host {
    const char* name;
    std::string prefix;
    bool compressed;
  };
  const Host hosts[] = {{"no gzip", hostPath("plain", nullptr), false},
                        {"gzip", "", true},
                        {"busybox gzip", hostPath("busybox", resolved("busybox").c_str()), true},
                        {"a failing gzip", hostPath("failing", dir_.path("fail.sh").c_str()), false}};
  const char* steps[] = {"making the caches", "from the caches", "grown past its cache",
                         "from the joined cache"};
  std::vector<std::string> reference;
  for (const Host& h : hosts) {
    SCOPED_TRACE(h.name);
    aggtest::writeFile(live_, liveText);
    for (const std::string& c : caches) {
      fs::remove(c);
      fs::remove(aggtest::plainTwin(c));
    }
    std::vector<std::string> texts;
    std::string last;
    for (const char* step : steps) {
      SCOPED_TRACE(step);
      if (texts.size() == 2) aggtest::appendFile(live_, aggtest::linesOf(sample(14400, 120)));
      const std::string out = rawRun(h.prefix);
      ASSERT_EQ(isGzip(out), h.compressed);
      texts.push_back(aggtest::decoded(out));
      if (h.compressed) {
        EXPECT_LT(out.size(), texts.back().size() / 3);
        // The same reports are the same stream: no time stamp in it.
        if (texts.size() == 4) {
          EXPECT_TRUE(out == last);
        }
      }
      last = out;
    }
    EXPECT_EQ(aggtest::readReports(texts[0]).requests, 190);
    EXPECT_EQ(aggtest::readReports(texts[2]).requests, 310);
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(texts[3], texts[2]);
    if (reference.empty()) {
      reference = texts;
      auto parsed = parser::parseAggregatedOutput(texts[2]);
      ASSERT_TRUE(parsed) << parsed.error().what();
      EXPECT_EQ(parsed->totalRequests, 310);
    } else {
      EXPECT_EQ(texts, reference);
    }
    // Where the caches are, and what they hold: gzip members after the
    // live cache's first line, or plain reports.
    for (const std::string& c : caches) {
      SCOPED_TRACE(c);
      const std::string there = h.compressed ? c : aggtest::plainTwin(c);
      EXPECT_FALSE(fs::exists(h.compressed ? aggtest::plainTwin(c) : c));
      std::string bytes = aggtest::readFile(there);
      if (c == liveCache) bytes = bytes.substr(bytes.find('\n') + 1);
      EXPECT_EQ(isGzip(bytes), h.compressed);
      EXPECT_EQ(bytes.rfind("BUCKETS\n", 0) == 0, !h.compressed);
    }
  }
}

// A host choice's caches are of the host's kind too: plain ones under the
// plain name where gzip is missing, members under the other, so that neither
// is ever read as the other when the host gains or loses gzip.
TEST_P(AggregationFault, AChoiceKeepsCachesOfTheHostsKind) {
  aggtest::writeFile(live_, aggtest::linesOf(sample(0, 40)));
  const HostChoice choice{"a.test", false};
  const std::string cache = aggtest::choiceCache(live_, choice);
  dir_.owned.push_back(cache);
  const std::string noGzip = pathWithout({"gzip"}, "plain");
  const std::string plain = rawRun(noGzip, choice);
  ASSERT_FALSE(isGzip(plain));
  EXPECT_EQ(aggtest::readReports(plain).requests, 20);
  EXPECT_TRUE(fs::exists(aggtest::plainTwin(cache)));
  EXPECT_FALSE(fs::exists(cache));
  const std::string zipped = rawRun("", choice);
  ASSERT_TRUE(isGzip(zipped));
  EXPECT_EQ(aggtest::decoded(zipped), plain);
  EXPECT_TRUE(fs::exists(cache));
  EXPECT_EQ(rawRun(noGzip, choice), plain);  // from its own plain cache
  EXPECT_EQ(aggtest::decoded(rawRun("", choice)), plain);
}

TEST_P(AggregationFault, MissingAwk) {
  aggtest::writeFile(live_, aggtest::linesOf(sample(0, 5)));
  const std::string awkName = std::string(awk()).substr(0, std::string(awk()).find(' '));
  expectFailure(run(pathWithout({awkName})), awkName + " not found on the host: cannot read " + live_);
}

// A rotation listed by find and gone before it is read (a find that removes
// it once it has listed the log directory).
// A tool every run needs is named when it is missing, not taken for the
// log it was given.
TEST_P(AggregationFault, MissingToolIsNamed) {
  aggtest::writeFile(live_, aggtest::linesOf(sample(0, 5)));
  expectFailure(run(pathWithout({"head"})), "head not found on the host: the history job needs it");
}

TEST_P(AggregationFault, RotationThatVanishesMidRun) {
  aggtest::writeFile(live_, aggtest::linesOf(sample(0, 5)));
  const std::string gone = rotated("access.log.1");
  aggtest::writeFile(gone, aggtest::linesOf(sample(-3600, 3)));
  backdate(gone);
  const std::string prefix = pathWithout({"find"});
  const std::string wrapper = dir_.path("bin/find");
  aggtest::writeFile(wrapper, "#!/bin/sh\n" + resolved("find") + " \"$@\"\nrc=$?\nif [ \"$1\" = '" +
                                  dir_.dir() + "' ]; then rm -f '" + gone + "'; fi\nexit $rc\n");
  ::chmod(wrapper.c_str(), 0755);
  expectFailure(run(prefix), "cannot read " + gone + ": No such file or directory");
  EXPECT_FALSE(fs::exists(aggtest::rotatedCache(gone)));
}

// The live log grows while the job runs (a head that appends to it before
// it reads: after the job took the log's size): whatever was not a whole
// line by then is counted by the next run, once, whether that run builds
// the cache or reads on from it.
TEST_P(AggregationFault, LineHalfWrittenDuringARunIsCountedOnce) {
  const std::vector<Req> reqs = sample(0, 7);
  std::vector<std::string> lines;
  for (const Req& r : reqs) lines.push_back(aggtest::caddyLine(r));
  const auto firstOf = [&](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += lines[i];
    return t;
  };
  const auto half = [&](int i, bool first) {
    const std::size_t cut = lines[i].find("\"status\"");
    return first ? lines[i].substr(0, cut) : lines[i].substr(cut);
  };
  struct Case {
    const char* name;
    bool cachedBefore;  // a run over the first three lines built the cache
    std::string before, during, after;
  };
  const Case cases[] = {
      {"first load: a line finished and one begun", false, firstOf(5) + half(5, true),
       half(5, false) + half(6, true), half(6, false)},
      {"reload: a whole line and half of one", true, firstOf(5), lines[5] + half(6, true), half(6, false)},
      {"reload: a line begun before the run, finished during it", true, firstOf(5) + half(5, true),
       half(5, false), lines[6]},
  };
  const std::string flag = dir_.path("appended");
  const std::string prefix = pathWithout({"head"});
  aggtest::writeFile(dir_.path("bin/head"), "#!/bin/sh\nif [ ! -e '" + flag + "' ]; then : > '" + flag +
                                                "'; " + resolved("cat") + " '" + dir_.path("during") +
                                                "' >> '" + live_ + "'; fi\nexec " + resolved("head") +
                                                " \"$@\"\n");
  ::chmod(dir_.path("bin/head").c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(aggtest::liveCache(live_));
    fs::remove(flag);
    if (c.cachedBefore) {
      aggtest::writeFile(live_, firstOf(3));
      EXPECT_EQ(aggtest::readReports(run()).requests, 3);
    }
    aggtest::writeFile(live_, c.before);
    aggtest::writeFile(dir_.path("during"), c.during);
    const aggtest::Summary during = aggtest::readReports(run(prefix));
    EXPECT_TRUE(fs::exists(flag));
    EXPECT_TRUE(during.done);
    EXPECT_EQ(during.requests, 5);
    aggtest::appendFile(live_, c.after);
    const aggtest::Summary got = aggtest::readReports(run());
    EXPECT_TRUE(got.done);
    EXPECT_EQ(got.requests, 7);
    EXPECT_EQ(got.hours, aggtest::expectedOf(reqs).hours);
    EXPECT_EQ(aggtest::readReports(run()).requests, 7);
  }
}

// A second run of the job replaces the live cache while the first reads on
// from it (a tail that runs the whole job before it seeks: after the first
// run read the cache's offset). The first run still prints and joins the
// reports that go with the offset it read, so every line counts once, in
// its answer and in every run after it.
TEST_P(AggregationFault, CacheReplacedDuringARunCountsEveryLineOnce) {
  const std::vector<Req> reqs = sample(0, 12);
  const auto linesOf = [&](std::size_t from, std::size_t to) {
    return aggtest::linesOf(std::vector<Req>(reqs.begin() + from, reqs.begin() + to));
  };
  struct Case {
    const char* name;
    std::size_t grownBefore;  // the log's lines when the first run starts
    std::size_t grownDuring;  // when the second run starts
  };
  const Case cases[] = {
      // Both runs join: three new lines as large as the three cached.
      {"both runs join the cache", 6, 6},
      // The first run's one new line stays a report of its own; the
      // second run's six join.
      {"only the second run joins", 4, 10},
  };
  // The flag is a directory: two tails of one pipeline may start at once,
  // and only one mkdir of it succeeds.
  const std::string flag = dir_.path("replaced");
  const std::string prefix = pathWithout({"tail"});
  aggtest::writeFile(dir_.path("bin/tail"),
                     "#!/bin/sh\nif " + resolved("mkdir") + " '" + flag + "' 2> /dev/null; then " +
                         resolved("cat") + " '" + dir_.path("during") + "' >> '" + live_ + "'; " +
                         resolved(shell()) + " '" + dir_.path("script.sh") + "' > /dev/null 2>&1; fi\nexec " +
                         resolved("tail") + " \"$@\"\n");
  ::chmod(dir_.path("bin/tail").c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(aggtest::liveCache(live_));
    fs::remove_all(flag);
    aggtest::writeFile(live_, linesOf(0, 3));
    EXPECT_EQ(aggtest::readReports(run()).requests, 3);
    aggtest::appendFile(live_, linesOf(3, c.grownBefore));
    aggtest::writeFile(dir_.path("during"), linesOf(c.grownBefore, c.grownDuring));
    const aggtest::Summary first = aggtest::readReports(run(prefix));
    EXPECT_TRUE(fs::exists(flag));
    EXPECT_TRUE(first.done);
    EXPECT_EQ(first.requests, static_cast<std::int64_t>(c.grownBefore));
    std::vector<Req> before(reqs.begin(), reqs.begin() + c.grownBefore);
    EXPECT_EQ(first.hours, aggtest::expectedOf(before).hours);
    aggtest::appendFile(live_, linesOf(c.grownDuring, reqs.size()));
    for (int pass = 0; pass < 2; ++pass) {
      const aggtest::Summary got = aggtest::readReports(run());
      EXPECT_TRUE(got.done);
      EXPECT_EQ(got.requests, static_cast<std::int64_t>(reqs.size()));
      EXPECT_EQ(got.hours, aggtest::expectedOf(reqs).hours);
    }
  }
}

TEST_P(AggregationFault, UnreadableLogForAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a user";
  aggtest::TestUser user;
  ASSERT_TRUE(user.made());
  aggtest::writeFile(live_, aggtest::linesOf(sample(0, 5)));
  ::chmod(live_.c_str(), 0600);
  expectFailure(run(user.prefix()), "cannot read " + live_ + ": Permission denied");
  EXPECT_FALSE(fs::exists(cacheDirectory(user.uid()) + "/" + deriveAggregationPaths(live_, 1).cacheName));
}

// Two accounts on one log: each gets the right counts from caches of its
// own, in a 0700 directory of its own, files 0600.
TEST_P(AggregationFault, TwoAccountsOnOneLog) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a user";
  aggtest::TestUser user;
  ASSERT_TRUE(user.made());
  aggtest::writeFile(live_, aggtest::linesOf(sample(0, 6)));
  const std::string gz = gzRotation(sample(-86400, 4));
  ::chmod(live_.c_str(), 0644);
  ::chmod(gz.c_str(), 0644);
  const std::string userCache = cacheDirectory(user.uid()) + "/" + deriveAggregationPaths(live_, 1).cacheName;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& prefix : {std::string(), user.prefix()}) {
      SCOPED_TRACE(prefix + " pass " + std::to_string(pass));
      const aggtest::Summary s = aggtest::readReports(run(prefix));
      EXPECT_TRUE(s.done);
      EXPECT_TRUE(s.failed.empty());
      EXPECT_EQ(s.requests, 10);
    }
  }
  for (const auto& [dir, uid] : {std::pair{aggtest::cacheDir(), static_cast<long>(::getuid())},
                                 std::pair{cacheDirectory(user.uid()), user.uid()}}) {
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(static_cast<long>(st.st_uid), uid);
  }
  struct stat st {};
  ASSERT_EQ(::lstat(userCache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(static_cast<long>(st.st_uid), user.uid());
}

// Sets fs.protected_symlinks to 0 while it lives, so that the kernel does
// not stop a planted link in /tmp before the job's own checks do.
class UnprotectedSymlinks {
 public:
  UnprotectedSymlinks() : before_(aggtest::readFile(kPath)) {
    if (before_.rfind("0", 0) != 0) aggtest::writeFile(kPath, "0\n");
  }
  ~UnprotectedSymlinks() {
    if (before_.rfind("0", 0) != 0 && !before_.empty()) aggtest::writeFile(kPath, before_);
  }
  UnprotectedSymlinks(const UnprotectedSymlinks&) = delete;
  UnprotectedSymlinks& operator=(const UnprotectedSymlinks&) = delete;

 private:
  static constexpr const char* kPath = "/proc/sys/fs/protected_symlinks";
  std::string before_;
};

// Another account (root here) plants the user's cache directory, or files
// in it: the job neither reads nor writes them and still answers right.
TEST_P(AggregationFault, PlantedCachesAreNeitherReadNorWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a user";
  aggtest::TestUser user;
  ASSERT_TRUE(user.made());
  const UnprotectedSymlinks unprotected;
  aggtest::writeFile(live_, aggtest::linesOf(sample(0, 6)));
  ::chmod(live_.c_str(), 0644);
  struct stat lst {};
  ::stat(live_.c_str(), &lst);
  const std::string fake =
      "# " + std::to_string(lst.st_ino) + " 6\nBUCKETS\n0 777 0 0 0 0 0 0\nHOSTS\nIPS\nERRORS\n";
  const std::string dirName = cacheDirectory(user.uid());
  const std::string cacheName = deriveAggregationPaths(live_, 1).cacheName;
  const std::string elsewhere = dir_.path("elsewhere");  // where a link points
  const std::string victim = dir_.path("victim");        // a file of root's

  struct Planting {
    const char* name;
    void (*plant)(const std::string& dir, const std::string& cache, const std::string& elsewhere,
                  const std::string& victim, const std::string& fake, long uid, long gid);
  };
  const Planting plantings[] = {
      {"link to a 0700 directory of the user",
       [](const std::string& dir, const std::string& cache, const std::string& elsewhere, const std::string&,
          const std::string& fake, long uid, long gid) {
         fs::create_directory(elsewhere);
         ::chmod(elsewhere.c_str(), 0700);
         aggtest::writeFile(elsewhere + "/" + cache, fake);
         ::chown((elsewhere + "/" + cache).c_str(), uid, gid);
         ::chown(elsewhere.c_str(), uid, gid);
         fs::create_directory_symlink(elsewhere, dir);
       }},
      {"directory of another user, open to all",
       [](const std::string& dir, const std::string& cache, const std::string&, const std::string&,
          const std::string& fake, long, long) {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0777);
         aggtest::writeFile(dir + "/" + cache, fake);
         ::chmod((dir + "/" + cache).c_str(), 0666);
       }},
      {"cache of another user in the user's directory",
       [](const std::string& dir, const std::string& cache, const std::string&, const std::string&,
          const std::string& fake, long uid, long gid) {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0700);
         ::chown(dir.c_str(), uid, gid);
         aggtest::writeFile(dir + "/" + cache, fake);
         ::chmod((dir + "/" + cache).c_str(), 0644);
       }},
      {"link in the user's directory to a file of another user",
       [](const std::string& dir, const std::string& cache, const std::string&, const std::string& victim,
          const std::string& fake, long uid, long gid) {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0700);
         ::chown(dir.c_str(), uid, gid);
         aggtest::writeFile(victim, fake);
         ::chmod(victim.c_str(), 0666);
         fs::create_symlink(victim, dir + "/" + cache);
       }},
  };
  for (const Planting& p : plantings) {
    SCOPED_TRACE(p.name);
    std::error_code ec;
    fs::remove_all(dirName, ec);
    fs::remove_all(elsewhere, ec);
    fs::remove(victim, ec);
    p.plant(dirName, cacheName, elsewhere, victim, fake, user.uid(), user.gid());
    for (int pass = 0; pass < 2; ++pass) {
      const aggtest::Summary s = aggtest::readReports(run(user.prefix()));
      EXPECT_TRUE(s.done);
      EXPECT_EQ(s.requests, 6);
    }
    for (const std::string& planted : {elsewhere + "/" + cacheName, dirName + "/" + cacheName, victim}) {
      struct stat st {};
      if (::stat(planted.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        EXPECT_EQ(aggtest::readFile(planted), fake) << planted;
      }
    }
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), {}), 1) << "written";
    }
  }
  std::error_code ec;
  fs::remove_all(elsewhere, ec);
}

INSTANTIATE_TEST_SUITE_P(Hosts, AggregationFault,
                         ::testing::Combine(::testing::ValuesIn(aggtest::kShells),
                                            ::testing::ValuesIn(aggtest::kAwks)),
                         [](const auto& info) {
                           return aggtest::wordsName(std::get<0>(info.param)) + "_" +
                                  aggtest::wordsName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace brenvik::host
