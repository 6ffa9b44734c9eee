#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace brenvik::tui {

// Requests and bytes per wall-clock second over the last minute. Each slot
// remembers the second it counts, so a slot left over from an earlier
// minute reads as zero and nothing has to advance while no lines arrive.
class RateRing {
 public:
  static constexpr std::int64_t kSeconds = 60;

  struct Second {
    std::int64_t requests = 0;
    std::int64_t bytes = 0;
  };

  // Counts one request of `bytes` in the second that holds `at`.
  void add(std::chrono::system_clock::time_point at, std::int64_t bytes);
  // The counts of the second `secondsAgo` before the one that holds `now`
  // (0 = that second itself); zero outside the last minute.
  Second at(std::chrono::system_clock::time_point now, std::int64_t secondsAgo) const;
  // Adds another ring's counts of the seconds both remember; a second only
  // one of them remembers keeps its counts.
  void merge(const RateRing& other);
  // Sums over the `seconds` seconds that end with the one holding `now`.
  Second sum(std::chrono::system_clock::time_point now, std::int64_t seconds) const;

 private:
  struct Slot {
    std::int64_t second = INT64_MIN;
    Second counts;
  };
  static std::int64_t secondOf(std::chrono::system_clock::time_point t);
  std::array<Slot, kSeconds> slots_{};
};

}  // namespace brenvik::tui
