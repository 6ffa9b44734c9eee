#pragma once

// What a history slot holds: the figures of one load of the history job and
// the state of its loads.

#include <chrono>
#include <optional>
#include <vector>

#include "core/error.h"
#include "parser/aggregate.h"
#include "parser/path_ranking.h"
#include "parser/stats.h"

namespace brenvik::tui {

// One history slot: 0 = last 24 hours (1 DAY, ERRORS), 1 = last 7 days.
struct HistoryState {
  std::optional<parser::Stats> stats;
  std::vector<parser::Bucket> buckets;
  std::vector<parser::ErrorEntry> errors;
  // The period's largest paths (kTopRows), of all answers and of the 4xx
  // and 5xx ones, each with how far it may be short.
  std::vector<parser::RankedPath> topPaths;
  std::vector<parser::RankedPath> topErrorPaths;
  // The whole rankings they come from, which a fleet's slots merge.
  parser::PathRanking pathRanks;
  parser::PathRanking errorPathRanks;
  bool loaded = false;
  bool loading = false;     // the first load is in flight (shows the banner)
  bool refreshing = false;  // a later load is in flight (old data stays on screen)
  std::chrono::system_clock::time_point loadedAt{};
  std::optional<Error> err;                         // the last load failed
  int failures = 0;                                 // failed loads in a row
  std::chrono::system_clock::time_point retryAt{};  // when the tick loads again after a failure
};

}  // namespace brenvik::tui
