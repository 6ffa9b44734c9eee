#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/error.h"
#include "harness/tmux.h"

namespace brenvik::e2e {

// Reading the dashboard's figures off a captured screen.

// The number in the first group of `pattern` (digits with thousands
// commas), or nothing when the pattern is not on the screen.
std::optional<long long> numberIn(const std::string& text, const std::string& pattern);

// LIVE's request total ("Requests  : 1,234").
std::optional<long long> requestsShown(const std::string& screen);

// The figures of the latency line ("LATENCY  p50 1.23ms  p90 …  p99 …  max
// …  5xx p99 …") in milliseconds: p50, p90, p99, max, 5xx p99 (nullopt
// for a "-"); nothing when the line is not on the screen.
struct LatencyShown {
  std::optional<double> p50, p90, p99, max, p99Of5xx;
};
std::optional<LatencyShown> latencyShown(const std::string& screen);

// Whether a figure shown (milliseconds, as read off the screen) is within
// the histogram's 1% of the exact value, plus half of the last digit shown
// (0.005 ms below 10 ms, 0.05 ms below 1 s, 5 ms above).
bool withinLatencyError(double shownMs, double exactMs);

// Polls until LIVE shows exactly `want` requests; fails at once when the
// count goes past it (a line counted twice) or after `timeout`.
Result<std::string> waitForRequests(const Tmux& tmux, long long want, std::chrono::milliseconds timeout);

}  // namespace brenvik::e2e
