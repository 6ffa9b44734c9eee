#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brenvik::host {

// What the aggregation job derives from the log path before it builds the
// script that runs on the host.
struct AggregationPaths {
  std::string directory;          // where find starts: text before the last "/", else "/"
  std::string baseName;           // text after the last "/" (the live log's file name)
  std::string stem;               // base name up to its last "." (not a leading one)
  std::string extension;          // the rest from that "." on, or empty
  std::string key;                // the path with every non-alphanumeric character as "_"
  std::string cachePath;          // "/tmp/brenvik_<key>.cache"
  std::string markerPath;         // "/tmp/brenvik_<key>.marker"
  std::int64_t lookBackDays = 0;  // days + 1
};

AggregationPaths deriveAggregationPaths(std::string_view logPath, int days);

// The awk program that turns access-log lines into one report: BUCKETS,
// HOSTS, IPS, ERRORS and TOTALS (host/scripts/aggregate.awk, embedded at
// build time). It holds no single quote, so it travels as one single-quoted
// shell word. Sections are printed in a fixed order (buckets by hour, hosts
// by count then name, address ties by name) so that mawk, gawk and busybox
// awk print the same bytes.
extern const std::string_view kAggregationAwkProgram;

// The fixed part of the remote script (host/scripts/aggregate.sh, embedded
// at build time): stale-file cleanup, the file list, and one report per
// selected log file, from its cache in /tmp where that is still valid.
extern const std::string_view kAggregationShellScript;

// The whole remote script: assignments of the values derived from the log
// path, each a single-quoted word, then kAggregationShellScript. awk is the
// command that runs the program, words split at spaces ("busybox awk");
// only tests change it.
std::string buildAggregationScript(std::string_view logPath, int days, std::string_view awk = "awk");

// Escapes the characters that find -name reads as a pattern (* ? [ ] \) so
// that the text matches only itself.
std::string escapeFindPattern(std::string_view text);

}  // namespace brenvik::host
