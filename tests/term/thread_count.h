#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace brenvik::term::testing {

// The threads of this process, as /proc/self/task lists them. The first call
// starts and joins one thread: a runtime that adds a thread of its own at the
// first thread start (ThreadSanitizer's background thread) has then done so
// before any test takes its baseline.
inline std::size_t threadsInProcess() {
  static const bool warmed = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed;
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Polls until the process has `n` threads (a detached thread ends a moment
// after its job returns).
inline bool waitForThreads(std::size_t n) {
  for (int i = 0; i < 10'000; ++i) {
    if (threadsInProcess() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace brenvik::term::testing
