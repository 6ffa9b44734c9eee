/*
 * Runs the script from buildFollowScript on real temporary logs and checks its output, then checks
 * the parsers that read such output back. Inode and byte offset tie the two halves together: a
 * FollowPlace puts them into the script, and the report lines bring them out again for
 * parseFollowReport. Messages from tail itself take a separate way through parseTailMessage. A
 * last test calls the host jobs on a client made from a null pointer.
 */
#include "host/follow_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aggregation_fixture.h"
#include "host/aggregation_job.h"
#include "host/sys_stats.h"
#include "ssh/client.h"

namespace brenvik::host {
namespace {

using aggtest::LogDir;

// A helper that returns a value cannot use ASSERT_EQ, so a failed stat is recorded and the test
// goes on with inode 0 from the zeroed struct.
std::uint64_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Builds the line the script is expected to print, line feed included; no inode becomes "-". The
// separator is written in octal because such an escape ends after three digits, while "\x1f" would
// take the following "b" as one more hex digit.
std::string report(std::string_view kind, std::optional<std::uint64_t> inode, std::int64_t offset) {
  return "\037brenvik-follow " + std::string(kind) + " " + (inode ? std::to_string(*inode) : "-") + " " +
         std::to_string(offset) + "\n";
}

// The follower run locally with plain tail, which reads to the end and
// stops; standard error is kept, as the script hands tail's to the output.
std::string runFollower(const std::string& shell, const LogDir& d, const std::string& log,
                        const std::optional<FollowPlace>& from) {
  // The third argument replaces the default 'tail' '-F'; with -F the command would keep waiting
  // and runShell would not get the end of the output.
  aggtest::writeFile(d.path("follow.sh"), buildFollowScript(log, from, "tail"));
  // The working directory is the LogDir itself, so a file created by an accidentally executed part
  // of the log's name would turn up there.
  return aggtest::runShell("cd '" + d.dir() + "' && " + shell + " follow.sh 2>&1");
}

TEST(FollowScript, IsQuotedValuesThenTheFixedScript) {
  // A single quote inside a value closes the string, adds an escaped quote and opens it again.
  // Without a known place the inode is empty and the offset 0.
  EXPECT_EQ(buildFollowScript("/var/log/it's.log", std::nullopt),
            "log='/var/log/it'\\''s.log'\nknown_inode=''\nknown_offset='0'\nset -- 'tail' '-F'\n" +
                std::string(kFollowShellScript));
  // The follow command is split at its blanks and each word is quoted by itself, so it reaches the
  // script as separate positional parameters.
  EXPECT_EQ(buildFollowScript("/l", FollowPlace{42, 7}, "busybox tail -F"),
            "log='/l'\nknown_inode='42'\nknown_offset='7'\nset -- 'busybox' 'tail' '-F'\n" +
                std::string(kFollowShellScript));
  // The script built into the program must equal the source file byte for byte, so an edit to
  // follow.sh has to reach the constant too.
  EXPECT_EQ(kFollowShellScript,
            aggtest::readFile(std::string(BRENVIK_SOURCE_DIR) + "/src/host/scripts/follow.sh"));
}

TEST(FollowScript, PassesShellcheck) {
  // A machine without shellcheck gives a non-zero status here, and the test is skipped instead of
  // failing.
  if (std::system("shellcheck --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "shellcheck not installed";
  LogDir d;
  aggtest::writeFile(d.path("follow.sh"),
                     buildFollowScript("/srv/we'ird $(touch x)/a b.log", FollowPlace{1, 2}));
  // SC2016 warns of expansions inside single quotes, which is just what the quoted path holds on
  // purpose. Comparing the whole output with "status=0\n" demands both a zero exit status and no
  // finding printed before it.
  EXPECT_EQ(aggtest::runShell("shellcheck --shell=sh --exclude=SC2016 '" + d.path("follow.sh") +
                              "' 2>&1; echo status=$?"),
            "status=0\n");
}

// Each way a log can have changed since the follower last stopped, under
// every shell: the report says where the lines after it come from, and the
// lines are exactly the unread ones.
TEST(FollowScript, StartsWhereTheLastRunStopped) {
  enum class Change {
    kFirstRun,
    kAppended,
    kTruncated,
    kRotated,
    kRotatedNoNewline,
    kRotatedCompressed,
    kMissing
  };
  struct Case {
    const char* name;
    Change change;
  };
  const Case cases[] = {
      {"first run starts at the end", Change::kFirstRun},
      {"same file goes on from the offset", Change::kAppended},
      {"truncated file from its start", Change::kTruncated},
      {"rotated: rest of the old file, then the new one", Change::kRotated},
      {"rotated old file without its last line feed", Change::kRotatedNoNewline},
      {"rotated and compressed: a gap, then the new file", Change::kRotatedCompressed},
      {"missing log: tail waits", Change::kMissing},
  };
  for (const char* shell : aggtest::kShells) {
    // Shells that are not installed are passed over, so how many variants run depends on the
    // machine.
    if (!aggtest::hasShell(shell)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(shell) + ": " + c.name);
      // A new directory for each shell and case keeps renamed, compressed or decoy logs of one run
      // out of the next.
      LogDir d;
      // The directory's name is shell syntax; a decoy beside the log holds
      // the old file's bytes under another inode.
      const std::string dir = d.path("$(touch pwned) \"q\" *");
      std::filesystem::create_directory(dir);
      const std::string log = dir + "/access.log";
      // Eight bytes in two lines of four: a follower that stopped at offset 4 still has "two\n" to
      // read, and one that starts at the end reports 8.
      aggtest::writeFile(log, "one\ntwo\n");
      const std::uint64_t first = inodeOf(log);
      const FollowPlace stopped{first, 4};  // after "one\n"
      std::optional<FollowPlace> from = stopped;
      std::string want;
      switch (c.change) {
        case Change::kFirstRun:
          // With no earlier place nothing old is printed: the report names offset 8 and no line
          // follows it.
          from.reset();
          want = report("start", first, 8);
          break;
        case Change::kAppended:
          // Appending keeps the inode, and the file grows from 8 to 14 bytes, so reading goes on
          // at 4 and gives both "two" and "three".
          aggtest::appendFile(log, "three\n");
          want = report("resume", first, 4) + "two\nthree\n";
          break;
        case Change::kTruncated:
          // The expected report still carries the first inode, so this relies on the rewrite
          // keeping it. The file is now 2 bytes long, less than the stored offset 4, which is how
          // a truncation shows.
          aggtest::writeFile(log, "x\n");
          want = report("truncated", first, 0) + "x\n";
          break;
        case Change::kRotated:
        case Change::kRotatedNoNewline: {
          if (c.change == Change::kRotatedNoNewline) aggtest::appendFile(log, "half");
          aggtest::writeFile(dir + "/access.log.decoy", "one\ntwo\n");
          // A rename keeps the inode, so the old log can still be found under its new name. It
          // also keeps that inode in use, so the new access.log must get a different one.
          std::filesystem::rename(log, dir + "/access.log.1");
          aggtest::writeFile(log, "new\n");
          // The script has to end "half" with a line feed of its own; otherwise the "next" report
          // would be glued to it and no longer start a line.
          const std::string rest = c.change == Change::kRotated ? "two\n" : "two\nhalf\n";
          want = report("old", first, 4) + rest + report("next", inodeOf(log), 0) + "new\n";
          break;
        }
        case Change::kRotatedCompressed:
          // As a rotation does it: the new log exists before the old one
          // is compressed.
          std::filesystem::rename(log, dir + "/access.log.1");
          // While the old file exists its inode cannot be given to the new log. Were it freed
          // first and reused, the 4-byte new file could pass for the old log already read up to
          // offset 4.
          aggtest::writeFile(log, "new\n");
          // gzip writes a new file and removes access.log.1, so no file with the first inode is
          // left and the unread "two" is lost; hence "gap" and not "old".
          ASSERT_EQ(std::system(("gzip '" + dir + "/access.log.1'").c_str()), 0);
          want = report("gap", inodeOf(log), 0) + "new\n";
          break;
        case Change::kMissing:
          // A place was passed in, yet the report shows "-" and 0, since there is no file to take
          // either from.
          std::filesystem::remove(log);
          want = report("missing", std::nullopt, 0);
          break;
      }
      std::string got = runFollower(shell, d, log, from);
      if (c.change == Change::kMissing) {
        // What follows is tail's complaint, read as a message of tail's.
        ASSERT_TRUE(got.starts_with(want)) << got;
        // Cuts out the one line after the report, without its line feed. The assertion before it
        // guarantees that want.size() lies within got, as substr would throw otherwise.
        const auto message =
            parseTailMessage(got.substr(want.size(), got.find('\n', want.size()) - want.size()));
        ASSERT_TRUE(message);
        EXPECT_EQ(message->event, TailEvent::kMissing) << message->text;
      } else {
        EXPECT_EQ(got, want);
      }
      // Had any shell expanded the directory's name, its touch would have left this file in the
      // working directory, or in the log's directory if the script had changed there.
      EXPECT_FALSE(std::filesystem::exists(d.path("pwned")));
      EXPECT_FALSE(std::filesystem::exists(dir + "/pwned"));
    }
  }
}

TEST(FollowReport, ReadsOnlyWellFormedReports) {
  struct Case {
    std::string line;
    std::optional<FollowReport> want;
  };
  // Lines come without their line feed. The refused ones show how strict the format is: a missing
  // or extra field, a sign before either number, an unknown kind, and an inode too large for 64
  // bits, which must not wrap into a valid one.
  const Case cases[] = {
      {"\037brenvik-follow start 12 345", FollowReport{FollowStart::kStart, 12, 345}},
      {"\037brenvik-follow resume 12 0", FollowReport{FollowStart::kResume, 12, 0}},
      {"\037brenvik-follow old 12 7", FollowReport{FollowStart::kOld, 12, 7}},
      {"\037brenvik-follow next 13 0", FollowReport{FollowStart::kNext, 13, 0}},
      {"\037brenvik-follow gap 13 0", FollowReport{FollowStart::kGap, 13, 0}},
      {"\037brenvik-follow truncated 12 0", FollowReport{FollowStart::kTruncated, 12, 0}},
      {"\037brenvik-follow missing - 0", FollowReport{FollowStart::kMissing, std::nullopt, 0}},
      {"brenvik-follow start 12 345", std::nullopt},  // no separator: a log line
      {"{\"ts\":1}", std::nullopt},
      {"\037brenvik-follow start 12", std::nullopt},
      {"\037brenvik-follow start 12 34 5", std::nullopt},
      {"\037brenvik-follow start -12 34", std::nullopt},
      {"\037brenvik-follow start 12 +3", std::nullopt},
      {"\037brenvik-follow later 12 3", std::nullopt},
      {"\037brenvik-follow start 99999999999999999999999 3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseFollowReport(c.line), c.want) << c.line;
}

TEST(FollowReport, TellsTailsMessagesApart) {
  struct Case {
    const char* line;
    std::optional<TailEvent> want;
  };
  // The reason at the end matters: "cannot open" is kMissing with "No such file or directory" but
  // kUnreadable with "Permission denied". An unknown text after "tail: " is kOther, while a line
  // that only contains the phrase further in stays a log line.
  const Case cases[] = {
      {"tail: '/l/a.log' has been replaced;  following new file", TailEvent::kNewFile},
      {"tail: '/l/a.log' has appeared;  following new file", TailEvent::kNewFile},
      {"tail: /l/a.log: file truncated", TailEvent::kTruncated},
      {"tail: cannot open '/l/a.log' for reading: No such file or directory", TailEvent::kMissing},
      {"tail: '/l/a.log' has become inaccessible: No such file or directory", TailEvent::kMissing},
      {"tail: cannot open '/l/a.log' for reading: Permission denied", TailEvent::kUnreadable},
      {"tail: inotify cannot be used, reverting to polling", TailEvent::kOther},
      {"{\"msg\":\"tail: has been replaced\"}", std::nullopt},
      {"tail:no space", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parseTailMessage(c.line);
    EXPECT_EQ(got ? std::optional(got->event) : std::nullopt, c.want) << c.line;
  }
  // The text kept for display has lost the "tail: " prefix.
  EXPECT_EQ(parseTailMessage("tail: x: file truncated")->text, "x: file truncated");
  // The inode is the first field of a listing line; the remaining columns and the line feed are
  // ignored, and empty output gives no inode.
  EXPECT_EQ(parseLogInode("10953112 -rw-r--r-- 1 0 0 4 Dec 21 04:46 /l/a.log\n"), 10953112u);
  EXPECT_EQ(parseLogInode(""), std::nullopt);
}

// Without a connection the host jobs answer with the client's error.
TEST(HostJobs, WithoutAConnectionFail) {
  // Each of the three calls must return a false result by itself; nothing here fills the queue or
  // raises the signal.
  ssh::Client client(nullptr, "web01");
  EXPECT_FALSE(followLog(client, "/var/log/caddy/access.log", std::nullopt, std::make_shared<LineQueue>(8),
                         std::make_shared<DoneSignal>()));
  EXPECT_FALSE(sysStats(client));
  EXPECT_FALSE(loadAggregatedHistory(client, "/var/log/caddy/access.log", 2));
}

}  // namespace
}  // namespace brenvik::host
