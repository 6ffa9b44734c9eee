#include "host/aggregation_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "aggregation_fixture.h"

namespace brenvik::host {
namespace {

using aggtest::LogDir;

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
    EXPECT_EQ(p.lookBackDays, 3);
  }
  const AggregationPaths def = deriveAggregationPaths("/var/log/caddy/access.log", 8);
  EXPECT_EQ(def.cacheName, "v7-_var_log_caddy_access_log.cache");
  EXPECT_EQ(cacheDirectory(1001), "/tmp/brenvik-1001");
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

TEST(AggregationScript, IsQuotedAssignmentsThenTheFixedScript) {
  const std::string prelude =
      "log_dir='/var/log/caddy'\n"
      "live_log='/var/log/caddy/access.log'\n"
      "name_numbered='access.log.*'\n"
      "name_dated='access-*.log'\n"
      "name_dated_gz='access-*.log.gz'\n"
      "live_key='_var_log_caddy_access_log'\n"
      "cache_version='v7'\n"
      "look_back_days='9'\n";
  const std::string program = "awk_program='" + std::string(kAggregationAwkProgram) + "'\n";
  const std::string body(kAggregationShellScript);
  const std::string all = "choice=''\nchoice_key=''\n";
  EXPECT_EQ(buildAggregationScript("/var/log/caddy/access.log", 8),
            program + prelude + "awk_command='awk'\n" + all + body);
  EXPECT_EQ(buildAggregationScript("/var/log/caddy/access.log", 8, "busybox awk"),
            program + prelude + "awk_command='busybox awk'\n" + all + body);
  const HostChoice one{"a'b", false};
  EXPECT_EQ(buildAggregationScript("/var/log/caddy/access.log", 8, "awk", one),
            program + prelude + "awk_command='awk'\nchoice='h612762'\nchoice_key='" + choiceKey(one) + "'\n" +
                body);

  // The program is one single-quoted word as it stands, and mawk reads it.
  EXPECT_EQ(kAggregationAwkProgram.find('\''), std::string_view::npos);
  for (const char* interval : {"]{", "){", ".{", "+{"}) {  // mawk never matches {n}
    EXPECT_EQ(kAggregationAwkProgram.find(interval), std::string_view::npos) << interval;
  }
  // The embedded texts are the files' bytes.
  const std::string scripts = std::string(BRENVIK_SOURCE_DIR) + "/src/host/scripts/";
  EXPECT_EQ(kAggregationAwkProgram, aggtest::readFile(scripts + "aggregate.awk"));
  EXPECT_EQ(kAggregationShellScript, aggtest::readFile(scripts + "aggregate.sh"));
}

TEST(AggregationScript, EscapesFindPatterns) {
  EXPECT_EQ(escapeFindPattern("a*b?c[d]e\\f"), "a\\*b\\?c\\[d\\]e\\\\f");
  EXPECT_EQ(escapeFindPattern("access.log"), "access.log");
  const std::string s = buildAggregationScript("/srv/x/acc*ss[1].log", 2);
  EXPECT_NE(s.find("\nname_numbered='acc\\*ss\\[1\\].log.*'\n"
                   "name_dated='acc\\*ss\\[1\\]-*.log'\n"
                   "name_dated_gz='acc\\*ss\\[1\\]-*.log.gz'\n"),
            std::string::npos);
}

// A host choice reaches awk as a letter and hex digits of the text in the
// report's escapes (which awk -v leaves as they are), and names its caches
// by a digest: fixed length, hex only, one per choice.
TEST(AggregationScript, HostChoiceIsHexAndItsKeyADigest) {
  struct Case {
    HostChoice choice;
    const char* value;
  };
  const Case cases[] = {
      {{"a.test", false}, "h612e74657374"},
      {{"a.test", true}, "p612e74657374"},
      {{"", false}, "h"},
      {{"a\\b", false}, "h615c5c62"},                             // a backslash is \\ in the report
      {{std::string("\n\r\t\0", 4), true}, "p5c6e5c725c745c30"},  // \n \r \t \0
      {{"\xc3\xa9'$(x)", false}, "hc3a92724287829"},
  };
  std::vector<std::string> keys;
  for (const Case& c : cases) {
    EXPECT_EQ(choiceValue(c.choice), c.value) << c.choice.text;
    const std::string key = choiceKey(c.choice);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
  // SHA-256 of "ha.test", as sha256sum computes it.
  EXPECT_EQ(choiceKey({"a.test", false}),
            aggtest::runShell("printf '%s' ha.test | sha256sum | cut -c1-32 | tr -d '\\n'"));
}

// The script takes its choice only as a letter and hex digits, and its key
// only as hex digits: anything else (an edited script, a value that would
// reach awk -v or a file name) ends the job before a file is read.
TEST(AggregationScript, RefusesAChoiceThatIsNotHex) {
  LogDir d;
  const std::string live = d.path("access.log");
  aggtest::writeFile(live, aggtest::linesOf({{.ts = aggtest::tsAt(0)}}));
  const std::string good = buildAggregationScript(live, 2, "awk", HostChoice{"a.test", false});
  d.owned = {aggtest::choiceCache(live, {"a.test", false})};
  const std::string value = "choice='" + choiceValue({"a.test", false}) + "'\n";
  const std::string key = "choice_key='" + choiceKey({"a.test", false}) + "'\n";
  struct Case {
    std::string from, to;
  };
  const Case cases[] = {
      {value, "choice='h61\\\\'\n"},  // a backslash for awk -v to read
      {value, "choice='x61'\n"},         {value, "choice='h6 1'\n"}, {key, "choice_key=''\n"},
      {key, "choice_key='../../etc'\n"}, {key, "choice_key='AB'\n"},
  };
  for (const Case& c : cases) {
    std::string script = good;
    script.replace(script.find(c.from), c.from.size(), c.to);
    aggtest::writeFile(d.path("script.sh"), script);
    for (const char* shell : aggtest::kShells) {
      if (!aggtest::hasShell(shell)) continue;
      SCOPED_TRACE(std::string(shell) + ": " + c.to);
      EXPECT_EQ(aggtest::runScript(shell, d.path("script.sh")).rfind("FAILED the host choice", 0), 0u);
    }
  }
  aggtest::writeFile(d.path("script.sh"), good);
  EXPECT_EQ(aggtest::readReports(aggtest::decoded(aggtest::runScript("dash", d.path("script.sh")))).requests,
            1);
}

// Directories and names full of shell and pattern syntax. A "*" in the
// name must not let the decoy beside it in.
struct HostilePath {
  const char* directory;
  const char* name;
  const char* decoy;
};
const HostilePath kHostilePaths[] = {
    {"we'ird $(touch pwned) `touch pwned` [x]", "acc*ss.log", "accXss.log"},
    {"a;touch pwned;b", "x;touch pwned;.log", nullptr},
    {"sp ace \"dq\" \\ back\\slash", "it's $(touch pwned) \"q\".log", nullptr},
    {"${IFS}$(($(touch pwned)))", "`touch pwned`|touch pwned&.log", nullptr},
    {"-dash '' \"\"", "$HOME*?.log", "$HOMExy.log"},
};

std::string shellcheck(const std::string& file, const std::string& options = "") {
  return aggtest::runShell("shellcheck --shell=sh " + options + " '" + file + "' 2>&1; echo status=$?");
}

// The script file passes shellcheck as it stands, and so does the whole
// script made for each hostile path: every value is one quoted word. There
// SC2016 ("expressions do not expand in single quotes") is left out: the
// values are data, and a "$" in a path or in the awk program is meant as
// it is.
TEST(AggregationScript, PassesShellcheck) {
  if (std::system("shellcheck --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "shellcheck not installed";
  EXPECT_EQ(shellcheck(std::string(BRENVIK_SOURCE_DIR) + "/src/host/scripts/aggregate.sh"), "status=0\n");
  LogDir d;
  for (const HostilePath& h : kHostilePaths) {
    SCOPED_TRACE(h.directory);
    aggtest::writeFile(d.path("script.sh"),
                       buildAggregationScript(std::string("/srv/") + h.directory + "/" + h.name, 2, "awk",
                                              HostChoice{h.name, true}));
    EXPECT_EQ(shellcheck(d.path("script.sh"), "--exclude=SC2016"), "status=0\n");
  }
}

// A log path full of shell and pattern syntax, under every shell: nothing
// in it runs, the live log is still recognised and cached, and a name the
// pattern characters would have matched stays out.
TEST(AggregationScript, HostilePathIsOnlyData) {
  for (const HostilePath& h : kHostilePaths) {
    LogDir d;
    const std::string sub = d.path(h.directory);
    std::filesystem::create_directory(sub);
    const std::string live = sub + "/" + h.name;
    aggtest::writeFile(live, aggtest::linesOf({{.ts = aggtest::tsAt(0)}, {.ts = aggtest::tsAt(1)}}));
    const std::string cache = aggtest::liveCache(live);
    d.owned = {cache};
    if (h.decoy) {
      aggtest::writeFile(sub + "/" + h.decoy, aggtest::linesOf({{.ts = aggtest::tsAt(2)}}));
      d.owned.push_back(aggtest::rotatedCache(sub + "/" + h.decoy));
    }
    aggtest::writeFile(d.path("script.sh"), buildAggregationScript(live, 2));
    for (const char* shell : aggtest::kShells) {
      if (!aggtest::hasShell(shell)) continue;
      SCOPED_TRACE(std::string(shell) + ": " + live);
      for (const auto& f : d.owned) std::filesystem::remove(f);
      const std::string out =
          aggtest::decoded(aggtest::runShell("cd '" + d.dir() + "' && " + shell + " script.sh 2>/dev/null"));
      const aggtest::Summary got = aggtest::readReports(out);
      EXPECT_EQ(got.reports, 1);
      EXPECT_EQ(got.requests, 2);
      EXPECT_TRUE(std::filesystem::exists(cache));
      EXPECT_FALSE(std::filesystem::exists(d.path("pwned")));
      EXPECT_FALSE(std::filesystem::exists(sub + "/pwned"));
      if (h.decoy) {
        EXPECT_FALSE(std::filesystem::exists(aggtest::rotatedCache(sub + "/" + h.decoy)));
      }
    }
  }
}

}  // namespace
}  // namespace brenvik::host
