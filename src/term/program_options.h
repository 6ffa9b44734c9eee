#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "term/events.h"

namespace brenvik::term {

struct ProgramOptions {
  int inputFd = 0;   // keys and mouse are read here; -1 reads nothing
  int outputFd = 1;  // the terminal that is set up and drawn on
  bool altScreen = true;
  bool mouseCellMotion = true;
  // Tests: draw into this sink instead of outputFd, with a fixed size, and
  // leave the terminal modes alone (no raw mode, no alternate screen).
  std::function<void(std::string_view)> sink;
  std::optional<WindowSizeMsg> fixedSize;
  // After SIGTERM, SIGHUP or SIGINT the loop ends and the terminal is
  // restored; then the process ends by that signal, or, when this is false,
  // runProgram returns an error naming it.
  bool exitOnSignal = true;
  // Called on the loop's thread once the loop has ended, however it ended,
  // before runProgram waits for the tasks still running (at most
  // WorkerPool::kStopWait): the place to tell blocking tasks to give up.
  std::function<void()> stopTasks;
  // The most worker threads the loop's tasks run on (WorkerPool's default:
  // 8); a dashboard of several hosts keeps more blocking tasks.
  std::size_t workerThreads = 8;
};

}  // namespace brenvik::term
