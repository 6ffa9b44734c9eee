#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "term/cmd.h"

namespace brenvik::term {

// The loop's pending timers, by deadline; equal deadlines keep the order in
// which they were added.
template <class Msg>
class TimerQueue {
 public:
  using Timer = typename Cmd<Msg>::Timer;
  using TimePoint = typename Cmd<Msg>::TimerClock::time_point;

  void add(Timer timer) { timers_.emplace(timer.deadline, std::move(timer.make)); }

  std::optional<TimePoint> nextDeadline() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first;
  }

  // The messages of the timers due at `now`, in firing order; they leave
  // the queue.
  std::vector<Msg> takeDue(TimePoint now) {
    std::vector<Msg> out;
    const auto firedAt = std::chrono::system_clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
      auto node = timers_.extract(timers_.begin());
      out.push_back(node.mapped()(firedAt));
    }
    return out;
  }

  std::size_t size() const { return timers_.size(); }

 private:
  std::multimap<TimePoint, std::function<Msg(std::chrono::system_clock::time_point)>> timers_;
};

}  // namespace brenvik::term
