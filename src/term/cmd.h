#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace brenvik::term {

// A command: work for a background thread that ends in at most one message.
// A Cmd holds no task (nothing to do), one task, a batch of tasks that run
// concurrently, and/or the request to quit the loop.
template <class Msg>
class Cmd {
 public:
  using Task = std::function<std::optional<Msg>()>;

  Cmd() = default;
  Cmd(Task task) {  // NOLINT(google-explicit-constructor): a task is a command
    if (task) tasks_.push_back(std::move(task));
  }

  static Cmd quit() {
    Cmd c;
    c.quit_ = true;
    return c;
  }

  // One command running all members at once; empty members are dropped.
  static Cmd batch(std::vector<Cmd> members) {
    Cmd out;
    for (auto& m : members) {
      out.quit_ = out.quit_ || m.quit_;
      for (auto& t : m.tasks_) out.tasks_.push_back(std::move(t));
    }
    return out;
  }

  bool empty() const { return tasks_.empty() && !quit_; }
  explicit operator bool() const { return !empty(); }
  bool quits() const { return quit_; }
  const std::vector<Task>& tasks() const { return tasks_; }
  std::vector<Task> takeTasks() { return std::exchange(tasks_, {}); }

 private:
  std::vector<Task> tasks_;
  bool quit_ = false;
};

// A one-shot timer started when the command is made: its task sleeps until
// `after` has passed and answers with make(firing time).
template <class Msg, class Rep, class Period, class Make>
Cmd<Msg> tick(std::chrono::duration<Rep, Period> after, Make make) {
  const auto deadline = std::chrono::system_clock::now() + after;
  return Cmd<Msg>([deadline, make = std::move(make)]() -> std::optional<Msg> {
    std::this_thread::sleep_until(deadline);
    return std::optional<Msg>(std::in_place, make(std::chrono::system_clock::now()));
  });
}

}  // namespace brenvik::term
