#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik::host {

// The first part of every cache file name on the host; a new report format
// gets a new one, so that no cache of an older format is read, and so does
// a fix of a job that wrote wrong caches (v5 could rename a joined live
// cache over a rotation's). The job on a host without gzip puts a "p" after
// it: its caches hold plain text, the others gzip members.
inline constexpr std::string_view kCacheVersion = "v7";

// What the aggregation job derives from the log path before it builds the
// script that runs on the host.
struct AggregationPaths {
  std::string directory;          // where find looks: text before the last "/", else "/"
  std::string baseName;           // text after the last "/" (the live log's file name)
  std::string stem;               // base name up to its last "." (not a leading one)
  std::string extension;          // the rest from that "." on, or empty
  std::string key;                // the path with every non-alphanumeric character as "_"
  std::string cacheName;          // "<kCacheVersion>-<key>.cache", in the user's cache directory
  std::int64_t lookBackDays = 0;  // days + 1
};

// The report of one host (text exactly) or of the hosts whose names start
// with a prefix, instead of all; the text as the log has it, decoded.
struct HostChoice {
  std::string text;
  bool prefix = false;
  bool operator==(const HostChoice&) const = default;
};

// What the job's awk is given for a choice: "h" or "p", then the text in
// the report's escapes (\\, \n, \r, \t, \0 for U+0000, as the job writes
// a decoded host) as lower-case hex digits, so that awk -v and the shell
// take it unchanged.
std::string choiceValue(const HostChoice& choice);
// The key in the names of a choice's caches: 32 hex digits of SHA-256 over
// the letter and the text.
std::string choiceKey(const HostChoice& choice);

// The directory on the host that holds the caches of the user with this uid.
std::string cacheDirectory(long uid);

AggregationPaths deriveAggregationPaths(std::string_view logPath, int days);

// The awk program that turns access-log lines into one report: BUCKETS,
// HOSTS, IPS, LATENCY, PATHS, ERRORPATHS and ERRORS, rankings per hour (host/scripts/aggregate.awk,
// embedded at build time). It holds no single quote, so it travels as one
// single-quoted shell word. Rows are printed in a fixed order so that mawk,
// gawk and busybox awk print the same bytes.
extern const std::string_view kAggregationAwkProgram;

// The fixed part of the remote script (host/scripts/aggregate.sh, embedded
// at build time): one report per selected log file, from the user's cache
// where that is still valid, then "DONE"; a failed step prints
// "FAILED <what>: <cause>" and ends it.
extern const std::string_view kAggregationShellScript;

// The whole remote script: assignments of the values derived from the log
// path, each a single-quoted word, then kAggregationShellScript. awk is the
// command that runs the program, words split at blanks ("busybox awk");
// only tests change it. With a choice the report counts only its lines,
// from caches of its own.
std::string buildAggregationScript(std::string_view logPath, int days, std::string_view awk = "awk",
                                   const std::optional<HostChoice>& choice = std::nullopt);

// Escapes the characters that find -name reads as a pattern (* ? [ ] \) so
// that the text matches only itself.
std::string escapeFindPattern(std::string_view text);

}  // namespace brenvik::host
