#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness/durations.h"

namespace brenvik::e2e {

// Pids of the processes whose command line contains `text` (e.g. a test's
// unique log path, to see whether a remote `tail` still runs). The caller's
// own process is left out.
std::vector<pid_t> processesMentioning(const std::string& text);

// Polls until no process mentions `text`; false after the timeout.
bool waitUntilNoProcessMentions(const std::string& text, std::chrono::milliseconds timeout = 10s);

// Every thread's backtrace of a running process (gdb -batch), for the
// failure message of a test that found the process hung; "" without gdb.
std::string threadStacks(pid_t pid);

}  // namespace brenvik::e2e
