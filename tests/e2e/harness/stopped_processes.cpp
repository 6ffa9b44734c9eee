/*
 * Stops processes with signals and holds them until released, or kills them for good. The pid list
 * in a StoppedProcesses is the duty to send SIGCONT: it moves with the object, and the destructor,
 * move assignment and resume() each discharge it.
 */
#include "harness/stopped_processes.h"

#include <csignal>

#include <fmt/format.h>

#include "harness/proc_table.h"

namespace brenvik::e2e {

Result<StoppedProcesses> StoppedProcesses::stop(const std::vector<pid_t>& pids) {
  if (pids.empty()) return fail("stop: no process to stop");
  StoppedProcesses s;
  for (pid_t pid : pids) {
    if (::kill(pid, SIGSTOP) != 0) return fail(fmt::format("SIGSTOP {}: process gone", pid));
    // Recorded right after its signal, so an early return destroys s and continues each pid
    // stopped so far.
    s.pids_.push_back(pid);
  }
  if (!waitForState(s.pids_, 'T', 10s)) return fail("stop: a process did not stop");
  return s;
}

StoppedProcesses::StoppedProcesses(StoppedProcesses&& other) noexcept : pids_(std::move(other.pids_)) {
  other.pids_.clear();
}

StoppedProcesses& StoppedProcesses::operator=(StoppedProcesses&& other) noexcept {
  if (this != &other) {
    resume();
    pids_ = std::move(other.pids_);
    other.pids_.clear();
  }
  return *this;
}

StoppedProcesses::~StoppedProcesses() { resume(); }

void StoppedProcesses::resume() {
  for (pid_t pid : pids_) ::kill(pid, SIGCONT);
  pids_.clear();
}

Status killProcesses(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  if (!waitForState(pids, 'Z', 10s, true)) return fail("kill: a process still runs after SIGKILL");
  return {};
}

}  // namespace brenvik::e2e
