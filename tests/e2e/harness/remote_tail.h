#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness/durations.h"

namespace brenvik::e2e {

// The dashboard follows its log with `tail -F -c +OFFSET -- PATH`, run over
// SSH on the "host", which is this machine; these look at those processes in
// /proc.

// Pids of `tail -F -c +OFFSET -- PATH` processes whose PATH is `path`, or any path
// starting with it when `prefix` is set.
std::vector<pid_t> tailsFollowing(const std::string& path, bool prefix = false);

// Polls until a tail follows exactly `path` (so it was handed over as one
// word) and has settled: it sleeps, waiting for more, and when the file
// exists its descriptor for it stands at the file's end. Lines appended from
// then on are the ones it delivers. False after the timeout.
bool waitForTail(const std::string& path, std::chrono::milliseconds timeout = 30s);

// Polls until no tail follows `path`; false after the timeout.
bool waitUntilNoTail(const std::string& path, std::chrono::milliseconds timeout = 30s);

}  // namespace brenvik::e2e
