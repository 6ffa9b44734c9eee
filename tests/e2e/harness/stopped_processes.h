#pragma once

#include <sys/types.h>

#include <vector>

#include "core/error.h"

namespace brenvik::e2e {

// Processes held with SIGSTOP: the kernel still acknowledges their TCP
// packets, but nothing they should answer is answered, so a link through
// them stalls without closing. The destructor sends SIGCONT, so a failing
// test leaves nothing stopped. Move-only.
class StoppedProcesses {
 public:
  // Stops each pid and waits until all are stopped; an error (and every one
  // continued again) when one is gone or does not stop.
  static Result<StoppedProcesses> stop(const std::vector<pid_t>& pids);

  StoppedProcesses(StoppedProcesses&& other) noexcept;
  StoppedProcesses& operator=(StoppedProcesses&& other) noexcept;
  StoppedProcesses(const StoppedProcesses&) = delete;
  StoppedProcesses& operator=(const StoppedProcesses&) = delete;
  ~StoppedProcesses();

  const std::vector<pid_t>& pids() const { return pids_; }
  // Sends SIGCONT now. Idempotent.
  void resume();

 private:
  StoppedProcesses() = default;

  std::vector<pid_t> pids_;
};

// SIGKILLs each pid and waits until all are gone (or zombies); an error
// when one still runs after the wait.
Status killProcesses(const std::vector<pid_t>& pids);

}  // namespace brenvik::e2e
