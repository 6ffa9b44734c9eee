#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace brenvik::term {

// A command: what the loop is asked to do after an update. A Cmd holds
// tasks (work for the loop's worker threads, each ending in at most one
// message), timers (a message at a deadline, handled by the loop itself: no
// thread waits for them), and/or the request to quit the loop. An empty Cmd
// asks for nothing. Tasks of one Cmd may run concurrently; timers fire in
// the order of their deadlines, equal deadlines in the order they were made.
template <class Msg>
class Cmd {
 public:
  using Task = std::function<std::optional<Msg>()>;
  using TimerClock = std::chrono::steady_clock;
  struct Timer {
    TimerClock::time_point deadline;
    std::function<Msg(std::chrono::system_clock::time_point)> make;  // given the firing time
  };

  Cmd() = default;
  Cmd(Task task) {  // NOLINT(google-explicit-constructor): a task is a command
    if (task) tasks_.push_back(std::move(task));
  }

  static Cmd quit() {
    Cmd c;
    c.quit_ = true;
    return c;
  }

  static Cmd timer(Timer timer) {
    Cmd c;
    if (timer.make) c.timers_.push_back(std::move(timer));
    return c;
  }

  // One command running all members at once; empty members are dropped.
  static Cmd batch(std::vector<Cmd> members) {
    Cmd out;
    for (auto& m : members) {
      out.quit_ = out.quit_ || m.quit_;
      for (auto& t : m.tasks_) out.tasks_.push_back(std::move(t));
      for (auto& t : m.timers_) out.timers_.push_back(std::move(t));
    }
    return out;
  }

  bool empty() const { return tasks_.empty() && timers_.empty() && !quit_; }
  explicit operator bool() const { return !empty(); }
  bool quits() const { return quit_; }
  const std::vector<Task>& tasks() const { return tasks_; }
  const std::vector<Timer>& timers() const { return timers_; }
  std::vector<Task> takeTasks() { return std::exchange(tasks_, {}); }
  std::vector<Timer> takeTimers() { return std::exchange(timers_, {}); }

 private:
  std::vector<Task> tasks_;
  std::vector<Timer> timers_;
  bool quit_ = false;
};

// A one-shot timer started when the command is made: once `after` has
// passed, the loop delivers make(firing time). A timer still pending when
// the loop ends is dropped.
template <class Msg, class Rep, class Period, class Make>
Cmd<Msg> tick(std::chrono::duration<Rep, Period> after, Make make) {
  using Clock = std::chrono::steady_clock;  // Cmd<Msg>::TimerClock
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(after);
  return Cmd<Msg>::timer({deadline, [make = std::move(make)](std::chrono::system_clock::time_point at) {
                            return Msg(make(at));
                          }});
}

// The message `msg`, delivered once `delay` has passed (a tick that ignores
// the time), e.g. a retry after a backoff.
template <class Msg, class Rep, class Period>
Cmd<Msg> after(std::chrono::duration<Rep, Period> delay, Msg msg) {
  return tick<Msg>(delay, [msg = std::move(msg)](std::chrono::system_clock::time_point) { return msg; });
}

}  // namespace brenvik::term
