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

// Polls until LIVE shows exactly `want` requests; fails at once when the
// count goes past it (a line counted twice) or after `timeout`.
Result<std::string> waitForRequests(const Tmux& tmux, long long want, std::chrono::milliseconds timeout);

}  // namespace brenvik::e2e
