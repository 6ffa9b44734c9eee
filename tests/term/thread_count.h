#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

namespace brenvik::term::testing {

// The threads of this process, as /proc/self/task lists them. A joined
// thread can stay listed for a moment: join returns when the kernel clears
// the thread's id, a little before it removes the task. The first call
// starts and joins one thread and waits until it is no longer listed: a
// runtime that adds a thread of its own at the first thread start
// (ThreadSanitizer's background thread) has then done so before any test
// takes its baseline.
inline std::size_t threadsInProcess() {
  static const bool warmed = [] {
    pid_t tid = 0;
    std::thread([&tid] { tid = ::gettid(); }).join();
    const std::filesystem::path task = "/proc/self/task/" + std::to_string(tid);
    for (int i = 0; i < 10'000 && std::filesystem::exists(task); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }();
  (void)warmed;
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Polls until the process has `n` threads (a detached thread ends a moment
// after its job returns; a joined one leaves the list a moment after join).
inline bool waitForThreads(std::size_t n) {
  for (int i = 0; i < 10'000; ++i) {
    if (threadsInProcess() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace brenvik::term::testing
