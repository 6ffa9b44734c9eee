/*
 * Counts requests and bytes in sixty slots, each found by its second modulo 60 and stamped with
 * the full second. add takes over a slot whose stamp differs, and at ignores one, so stale counts
 * need no clearing. sum goes through at, while merge pairs slots by index, as equal seconds land
 * at the same index in every ring. Byte totals stop at INT64_MAX instead of overflowing.
 */
#include "tui/rate_ring.h"

#include <algorithm>
#include <cstdint>

namespace brenvik::tui {

std::int64_t RateRing::secondOf(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

void RateRing::add(std::chrono::system_clock::time_point at, std::int64_t bytes) {
  const std::int64_t second = secondOf(at);
  // The second modulo keeps the index positive for times before 1970: -1 gives -1 + 60 = 59.
  Slot& slot = slots_[static_cast<std::size_t>(((second % kSeconds) + kSeconds) % kSeconds)];
  if (slot.second != second) slot = {second, {}};
  ++slot.counts.requests;
  const std::int64_t add = std::max<std::int64_t>(bytes, 0);  // sizes come from the log
  slot.counts.bytes = slot.counts.bytes > INT64_MAX - add ? INT64_MAX : slot.counts.bytes + add;
}

void RateRing::merge(const RateRing& other) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& mine = slots_[i];
    const Slot& theirs = other.slots_[i];
    // The newer second wins the slot; an older one in the other ring is dropped.
    if (theirs.second > mine.second) {
      mine = theirs;
    } else if (theirs.second == mine.second) {
      mine.counts.requests += theirs.counts.requests;
      const std::int64_t add = theirs.counts.bytes;
      mine.counts.bytes = mine.counts.bytes > INT64_MAX - add ? INT64_MAX : mine.counts.bytes + add;
    }
  }
}

RateRing::Second RateRing::at(std::chrono::system_clock::time_point now, std::int64_t secondsAgo) const {
  // Further back or ahead, the index would wrap onto another second's slot.
  if (secondsAgo < 0 || secondsAgo >= kSeconds) return {};
  const std::int64_t second = secondOf(now) - secondsAgo;
  const Slot& slot = slots_[static_cast<std::size_t>(((second % kSeconds) + kSeconds) % kSeconds)];
  return slot.second == second ? slot.counts : Second{};
}

RateRing::Second RateRing::sum(std::chrono::system_clock::time_point now, std::int64_t seconds) const {
  Second total;
  for (std::int64_t i = 0; i < std::min(seconds, kSeconds); ++i) {
    const Second s = at(now, i);
    total.requests += s.requests;
    total.bytes = total.bytes > INT64_MAX - s.bytes ? INT64_MAX : total.bytes + s.bytes;
  }
  return total;
}

}  // namespace brenvik::tui
