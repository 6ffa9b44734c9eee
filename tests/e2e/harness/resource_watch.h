#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/durations.h"
#include "harness/proc_table.h"

namespace brenvik::e2e {

// Samples a running process's thread count and resident memory
// (/proc/PID/status) on a thread of its own, every `interval`, from start
// until stop() or destruction, and keeps the largest of each. A process that
// is gone ends the sampling.
class ResourceWatch {
 public:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    ProcStatus status;
  };

  explicit ResourceWatch(pid_t pid, std::chrono::milliseconds interval = 100ms);
  ~ResourceWatch();
  ResourceWatch(const ResourceWatch&) = delete;
  ResourceWatch& operator=(const ResourceWatch&) = delete;

  void stop();
  // The largest values seen so far, and how many samples were taken.
  int maxThreads() const;
  long long maxVmRSSKiB() const;
  size_t sampleCount() const;
  // The largest values among the samples taken at or after `since`.
  ProcStatus maxSince(std::chrono::steady_clock::time_point since) const;
  // "threads max N, VmRSS max M KiB over K samples".
  std::string summary() const;

 private:
  void loop(pid_t pid, std::chrono::milliseconds interval);

  mutable std::mutex mutex_;
  std::vector<Sample> samples_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace brenvik::e2e
