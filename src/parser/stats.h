#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/count_map.h"
#include "parser/duration_histogram.h"
#include "parser/log_entry.h"
#include "parser/space_saving.h"
#include "parser/status_counts.h"
#include "parser/string_hash.h"

namespace brenvik::parser {

using CountMap = FlatCountMap<StringHash>;
using StatusCountMap = StatusCounts;

// One entry's texts that Stats counts, each with its StringHash, and its
// duration's bucket: made once for a line that several Stats count (the
// whole's, its host's). Views into the entry, valid while it is.
struct LineKeys {
  std::string_view host;
  std::string_view address;  // LogRequest::address()
  std::string_view path;     // requestPath of the URI
  std::uint64_t hostHash;
  std::uint64_t addressHash;
  std::uint64_t pathHash;
  int durationBucket;  // DurationHistogram::indexOf

  explicit LineKeys(const LogEntry& entry);
};

// request statistics: the LIVE tab's running totals, or a loaded period's.
struct Stats {
  std::int64_t totalRequests = 0;
  std::int64_t totalBytes = 0;
  StatusCountMap statusCodes;
  CountMap topHosts;
  CountMap topIPs;  // exact; empty while ipSummary counts the addresses
  double avgDurationMs = 0;
  DurationHistogram durations;     // every request's
  DurationHistogram durations5xx;  // of the answers with status 500 and up
  // Requests whose address in topIPs is their client_ip (the others': remote_ip).
  std::int64_t clientIPRequests = 0;
  SpaceSavingSummary topPaths;  // requestPath of every request
  // When set, the addresses are counted here instead of in topIPs: memory
  // bounded by its capacity, counts with an error bound.
  std::optional<SpaceSavingSummary> ipSummary;

  // Counts addresses in a summary of `counters` from now on (those counted
  // so far go into it).
  void boundAddresses(std::size_t counters);
  // The n most frequent addresses, ties to the smaller text: from topIPs
  // with no error, or from ipSummary.
  std::vector<SpaceSavingSummary::Entry> topAddresses(std::size_t n) const;

  // Counts one entry; allocates only when a map gains a key.
  void add(const LogEntry& entry) { add(entry, LineKeys(entry)); }
  // The same with its keys made already (LineKeys(entry)).
  void add(const LogEntry& entry, const LineKeys& keys) { add(entry, keys, prepare(keys)); }
  // The first places an add of these keys reads (the maps' slots, the
  // summaries' index slots, the duration's bucket), asked into the cache:
  // made before other work (another Stats' add, the next line's
  // decoding), their trips from memory overlap it. Valid while the keys'
  // texts are, other adds in between included, unless boundAddresses is
  // called in between.
  struct Prepared {
    CountMap::Prepared host;
    CountMap::Prepared ip;                   // while the addresses are exact
    SpaceSavingSummary::Prepared boundedIP;  // while ipSummary counts them
    SpaceSavingSummary::Prepared path;
  };
  Prepared prepare(const LineKeys& keys) const;
  // The second step of the same (the counters the index slots name asked
  // for; SpaceSavingSummary::prefetchFound), once the slots have come:
  // after other work that followed prepare (the next line's decoding).
  void prefetchFound(const Prepared& prepared) const {
    if (ipSummary) {
      ipSummary->prefetchFound(prepared.boundedIP);
    } else {
      topIPs.prefetchFound(prepared.ip);
    }
    topPaths.prefetchFound(prepared.path);
  }
  void add(const LogEntry& entry, const LineKeys& keys, const Prepared& prepared);

  // Adds another's counts, as if its entries had been added here (the
  // path summary by SpaceSavingSummary::merge; the addresses in a summary
  // when either side has one, an exact side's joined as exact counts). A side that holds no
  // durations of its own (a period's figures) weighs its avgDurationMs by
  // its requests.
  void merge(const Stats& other);

  // Average transfer rate; 0 unless elapsed > 0 (NaN included).
  double bytesPerSec(double elapsedSeconds) const;

 private:
  double durationSum_ = 0;  // milliseconds
  std::int64_t durationCount_ = 0;

  friend struct StatsInternals;  // lets tests check the invariants
};

}  // namespace brenvik::parser
