#pragma once

// The option structs here are filled with designated initializers that name
// only what differs from the defaults; g++ 12 warns about every member left
// out, so that warning is off for the e2e sources.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "harness/durations.h"
#include "harness/proc_table.h"

namespace brenvik::e2e {

// Environment changes for a child: `set` entries are added or replace the
// inherited value, `unset` names are removed. With `clear` the child starts
// from an empty environment (plus `set`).
struct EnvOverrides {
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> unset;
  bool clear = false;
};

// How to start a child. Empty paths leave that stream as the test's own,
// except stdin, which then reads /dev/null.
struct SpawnOptions {
  EnvOverrides env;
  std::string stdinPath;
  std::string stdoutPath;  // created/truncated
  std::string stderrPath;  // created/truncated; may equal stdoutPath (shared)
  std::string cwd;
};

// The exit status in shell convention: the exit code, or 128 + signal.
int decodeWaitStatus(int status);

// A child process in its own process group, with SIGTERM as its
// parent-death signal (it fires when the spawning *thread* ends, so spawn
// long-lived children from the test's main thread).
// stop() signals the group (then the pid), waits up to `grace`, then sends
// SIGKILL. The destructor stops a child that still runs. Move-only.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // argv[0] is looked up in PATH when it has no '/'.
  static Result<Process> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

  pid_t pid() const { return pid_; }
  // True until the child has exited (and was reaped here).
  bool running();
  // Sends one signal to the child's process group.
  void signal(int sig);
  // Stops the child (sig, then SIGKILL after `grace`) and returns its status.
  int stop(int sig = SIGTERM, std::chrono::milliseconds grace = 3s);
  // Waits for the exit; nullopt when it still runs after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = 10s);
  // The status once the child has been reaped.
  std::optional<int> exitStatus() const { return status_; }

 private:
  explicit Process(pid_t pid) : pid_(pid) {}
  void release();

  pid_t pid_ = -1;
  std::optional<int> status_;
};

// What a finished command did.
struct RunResult {
  int status = -1;  // exit status (shell convention); -1 when it could not start
  std::string out;
  std::string err;
  bool timedOut = false;  // it was killed after the timeout

  // First line of `err` (without the newline).
  std::string firstErrLine() const;
};

struct RunOptions {
  EnvOverrides env;
  std::string input;  // written to its stdin, then closed
  std::string cwd;
  std::chrono::milliseconds timeout = 30s;
};

// Runs a command to completion, collecting stdout and stderr. A command that
// outlives `timeout` is killed (its whole process group) and marked timedOut.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// A short description of a RunResult for test failure messages.
std::string describe(const RunResult& r);

}  // namespace brenvik::e2e
