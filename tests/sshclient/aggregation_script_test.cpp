/*
 * Checks the shell script that summarises a live log together with its rotated siblings, and the
 * paths it is built from. deriveAggregationPaths splits the log path and turns it into a key that
 * names the cache and marker files in /tmp; buildAggregationScript places those paths, the find
 * patterns and the awk program into one script. Most checks look at the script as text, while the
 * last test runs it with bash on real files whose names contain shell and pattern characters.
 */
#include "sshclient/aggregation_script.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "aggregation_fixture.h"

namespace brenvik::sshclient {
namespace {

using aggtest::LogDir;

// The extension starts at the last dot of the base name, except that a leading dot belongs to the
// stem, so ".access" has no extension. A path without a slash gets "/" as its directory, but its
// key is made from the path as given and so has no leading "_".
TEST(AggregationPaths, DerivesDirectoryNamesAndKey) {
  struct Case {
    const char* path;
    const char* directory;
    const char* baseName;
    const char* stem;
    const char* extension;
    const char* key;
  };
  const Case cases[] = {
      {"/var/log/caddy/access.log", "/var/log/caddy", "access.log", "access", ".log",
       "_var_log_caddy_access_log"},
      {"/srv/logs/access", "/srv/logs", "access", "access", "", "_srv_logs_access"},
      {"/srv/logs/.access", "/srv/logs", ".access", ".access", "", "_srv_logs__access"},
      {"/srv/logs/access.2024.log", "/srv/logs", "access.2024.log", "access.2024", ".log",
       "_srv_logs_access_2024_log"},
      {"/access.log", "/", "access.log", "access", ".log", "_access_log"},
      {"access.log", "/", "access.log", "access", ".log", "access_log"},
      {"/srv/caf\xc3\xa9/a-b.log", "/srv/caf\xc3\xa9", "a-b.log", "a-b", ".log",
       "_srv_caf__a_b_log"},  // one "_" per character, not per byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const AggregationPaths p = deriveAggregationPaths(c.path, 2);
    EXPECT_EQ(p.directory, c.directory);
    EXPECT_EQ(p.baseName, c.baseName);
    EXPECT_EQ(p.stem, c.stem);
    EXPECT_EQ(p.extension, c.extension);
    EXPECT_EQ(p.key, c.key);
    // One day more than asked for: 2 days give 3, and 8 give 9 below.
    EXPECT_EQ(p.lookBackDays, 3);
  }
  const AggregationPaths def = deriveAggregationPaths("/var/log/caddy/access.log", 8);
  EXPECT_EQ(def.cachePath, "/tmp/brenvik__var_log_caddy_access_log.cache");
  EXPECT_EQ(def.markerPath, "/tmp/brenvik__var_log_caddy_access_log.marker");
  EXPECT_EQ(def.lookBackDays, 9);
}

// A byte that starts no valid character is one character of its own:
// overlong forms, surrogates and code points beyond U+10FFFF give one "_"
// per byte, not one per would-be character.
TEST(AggregationPaths, KeyCountsEveryInvalidByteAsOneCharacter) {
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"/l\xe2\x9c\x93g", "_l_g"},         // one valid character
      {"/l\xe0\x80\xafg", "_l___g"},       // overlong "/"
      {"/l\xc0\xafg", "_l__g"},            // overlong "/", two bytes
      {"/l\xed\xa0\x80g", "_l___g"},       // surrogate U+D800
      {"/l\xf4\x90\x80\x80g", "_l____g"},  // beyond U+10FFFF
      {"/l\xe2\x9c", "_l__"},              // cut at the end
  };
  for (const Case& c : cases) EXPECT_EQ(deriveAggregationPaths(c.path, 1).key, c.key) << c.path;
}

// With 8 days, the cleanup deletes with -mtime +8 and the search takes -mtime -9. As find counts
// whole days of age, these two meet without a gap: files aged 0 to 8 days are read, and temporary
// files of 9 days or more are removed.
TEST(AggregationScript, HoldsTheStepsInOrder) {
  const std::string s = buildAggregationScript("/var/log/caddy/access.log", 8);
  const char* steps[] = {
      "set -e\n",
      "find /tmp -maxdepth 1 -name 'brenvik_*' -mtime +8 -delete 2>/dev/null || true\n",
      "find '/var/log/caddy' \\( -name 'access.log' -o -name 'access.log.*' -o -name "
      "'access-*.log' -o -name 'access-*.log.gz' \\) -type f -mtime -9 2>/dev/null | sort | "
      "while IFS= read -r f; do\n",
      "if [ \"$f\" = '/var/log/caddy/access.log' ]; then",
      "cache='/tmp/brenvik__var_log_caddy_access_log.cache'",
      "tail -n +$((old_lines + 1))",
      "tr -c 'A-Za-z0-9' '_'",
      "zcat",
  };
  std::size_t at = 0;
  for (const char* step : steps) {
    // Each search starts where the previous step was found, so a step that is present but too
    // early fails as well.
    const auto found = s.find(step, at);
    ASSERT_NE(found, std::string::npos) << step;
    at = found;
  }
  // The awk program must appear unchanged right after the opening single quote, beginning with its
  // own line feed.
  EXPECT_EQ(s.find(std::string(kAggregationAwkProgram)), s.find("'\nfunction num") + 1);
  // A single quote inside the program would end the shell's quoting and leave the rest to be read
  // as shell code.
  EXPECT_EQ(kAggregationAwkProgram.find('\''), std::string_view::npos);
  for (const char* interval : {"]{", "){", ".{", "+{"}) {  // mawk never matches {n}
    EXPECT_EQ(kAggregationAwkProgram.find(interval), std::string_view::npos) << interval;
  }
}

TEST(AggregationScript, EscapesFindPatterns) {
  EXPECT_EQ(escapeFindPattern("a*b?c[d]e\\f"), "a\\*b\\?c\\[d\\]e\\\\f");
  EXPECT_EQ(escapeFindPattern("access.log"), "access.log");
  // Only the characters taken from the log name are escaped; the "*" that the script adds for
  // rotated files must stay a wildcard.
  const std::string s = buildAggregationScript("/srv/x/acc*ss[1].log", 2);
  EXPECT_NE(s.find("-name 'acc\\*ss\\[1\\].log' -o -name 'acc\\*ss\\[1\\].log.*' -o -name "
                   "'acc\\*ss\\[1\\]-*.log' -o -name 'acc\\*ss\\[1\\]-*.log.gz'"),
            std::string::npos);
}

// A log path full of shell and pattern syntax: nothing in it runs, the live
// log is still recognised and cached, and a name the pattern characters would
// have matched stays out.
TEST(AggregationScript, HostilePathIsOnlyData) {
  LogDir d;
  // The name holds a single quote, two forms of command substitution and a bracket pattern, so
  // quoting that fails at any of them shows up in the checks below.
  const std::string sub = d.path("we'ird $(touch pwned) `touch pwned2` [x]");
  std::filesystem::create_directory(sub);
  const std::string live = sub + "/acc*ss.log";
  // An unescaped "*" in the live name would match this file too.
  const std::string decoy = sub + "/accXss.log";
  aggtest::writeFile(live, aggtest::linesOf({{.ts = aggtest::tsAt(0)}, {.ts = aggtest::tsAt(1)}}));
  aggtest::writeFile(decoy, aggtest::linesOf({{.ts = aggtest::tsAt(2)}}));
  const AggregationPaths p = deriveAggregationPaths(live, 2);
  d.owned = {p.cachePath, p.markerPath, aggtest::rotatedCache(decoy)};

  aggtest::writeFile(d.path("script.sh"), buildAggregationScript(live, 2));
  // Running inside the test directory makes a stray touch create its file where the checks below
  // look for it.
  const std::string out = aggtest::runShell("cd '" + d.dir() + "' && bash script.sh 2>/dev/null");
  const aggtest::Summary got = aggtest::readReports(out);
  EXPECT_EQ(got.reports, 1);
  // The live log has two lines and the decoy one, so 3 here would mean that the decoy was read.
  EXPECT_EQ(got.requests, 2);
  EXPECT_TRUE(std::filesystem::exists(p.cachePath));
  EXPECT_TRUE(std::filesystem::exists(p.markerPath));
  EXPECT_FALSE(std::filesystem::exists(d.path("pwned")));
  EXPECT_FALSE(std::filesystem::exists(d.path("pwned2")));
  EXPECT_FALSE(std::filesystem::exists(aggtest::rotatedCache(decoy)));
}

}  // namespace
}  // namespace brenvik::sshclient
