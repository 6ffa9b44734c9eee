/*
 * Records a process's status from a background thread and answers questions about the peaks. The
 * constructor starts loop(), which appends timestamped samples until stop() sets the flag or the
 * status can no longer be read. Readers on other threads take the same mutex as the sampler, so
 * they may be called while it runs.
 */
#include "harness/resource_watch.h"

#include <algorithm>

#include <fmt/format.h>

namespace brenvik::e2e {

using Clock = std::chrono::steady_clock;

ResourceWatch::ResourceWatch(pid_t pid, std::chrono::milliseconds interval)
    : thread_([this, pid, interval] { loop(pid, interval); }) {}

ResourceWatch::~ResourceWatch() { stop(); }

void ResourceWatch::stop() {
  stopping_ = true;
  // The destructor calls stop() again; after the first join the thread is no longer joinable, so
  // that second call does nothing.
  if (thread_.joinable()) thread_.join();
}

void ResourceWatch::loop(pid_t pid, std::chrono::milliseconds interval) {
  while (!stopping_) {
    const auto status = readProcStatus(pid);
    // The thread ends here but stays joinable, so stop() is still needed to collect it.
    if (!status) return;
    {
      std::lock_guard lock(mutex_);
      samples_.push_back({Clock::now(), *status});
    }
    // Short steps, so stop() returns quickly whatever the interval.
    const auto next = Clock::now() + interval;
    while (!stopping_ && Clock::now() < next) std::this_thread::sleep_for(std::min(interval, 20ms));
  }
}

ProcStatus ResourceWatch::maxSince(Clock::time_point since) const {
  std::lock_guard lock(mutex_);
  // With no sample in range the result is a default ProcStatus.
  ProcStatus out;
  for (const auto& s : samples_) {
    if (s.at < since) continue;
    out.threads = std::max(out.threads, s.status.threads);
    out.vmRSSKiB = std::max(out.vmRSSKiB, s.status.vmRSSKiB);
  }
  return out;
}

int ResourceWatch::maxThreads() const { return maxSince(Clock::time_point::min()).threads; }

long long ResourceWatch::maxVmRSSKiB() const { return maxSince(Clock::time_point::min()).vmRSSKiB; }

size_t ResourceWatch::sampleCount() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

// Takes the lock once per value, so while sampling goes on the count may include samples newer
// than the maxima.
std::string ResourceWatch::summary() const {
  return fmt::format("threads max {}, VmRSS max {} KiB over {} samples", maxThreads(), maxVmRSSKiB(),
                     sampleCount());
}

}  // namespace brenvik::e2e
