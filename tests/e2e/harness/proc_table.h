#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "harness/durations.h"

namespace brenvik::e2e {

// Pids of the processes whose command line contains `text` (e.g. a test's
// unique log path, to see whether a remote `tail` still runs). The caller's
// own process is left out.
std::vector<pid_t> processesMentioning(const std::string& text);

// A sleep time ("600.<digits>") that no other process's command line
// holds, the same for every call in this program: a remote command that
// sleeps it can be found in /proc by it, and only that command. The digits
// are the pid at a fixed width (no program's time is a prefix of another's)
// and random ones (a process left behind by an earlier program with the
// same pid does not match either).
const std::string& uniqueSleepTime();

// Polls until no process mentions `text`; false after the timeout.
bool waitUntilNoProcessMentions(const std::string& text, std::chrono::milliseconds timeout = 10s);

// The direct children of a process, and all its descendants (children
// first), from the parent pids in /proc; sorted within each generation.
std::vector<pid_t> childrenOf(pid_t pid);
std::vector<pid_t> descendantsOf(pid_t pid);

// The process's command name (/proc/PID/comm, e.g. "sshd"); "" when gone.
std::string processName(pid_t pid);

// The state letter of /proc/PID/stat ('R', 'S', 'T' when stopped, ...); '?'
// when the process is gone.
char processState(pid_t pid);

// Polls until every process is in state `state` (or gone, when `orGone`).
bool waitForState(const std::vector<pid_t>& pids, char state, std::chrono::milliseconds timeout = 10s,
                  bool orGone = false);

// What /proc/PID/status says of a process's size.
struct ProcStatus {
  int threads = 0;
  long long vmRSSKiB = 0;
};
std::optional<ProcStatus> readProcStatus(pid_t pid);

// Every thread's backtrace of a running process (gdb -batch), for the
// failure message of a test that found the process hung; "" without gdb.
std::string threadStacks(pid_t pid);

}  // namespace brenvik::e2e
